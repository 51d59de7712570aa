#pragma once
// A Wayland desktop for tests: weston on its headless back-end with XWayland, as GNOME's and
// KDE's Wayland sessions offer it, in a runtime folder of its own.
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace kov::test {

class Weston {
 public:
  // Starts the compositor and waits for its X display; throws when either does not come up.
  Weston();
  ~Weston();

  const std::string& xDisplay() const { return xDisplay_; }  // ":N", XWayland's
  // A client's view of the desktop: both displays, as a Wayland session sets them.
  std::vector<std::string> clientEnvironment() const;

 private:
  TempDir runtime_;
  std::string socket_;
  std::string xDisplay_;
  std::unique_ptr<Process> server_;
};

}  // namespace kov::test
