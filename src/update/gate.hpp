#pragma once
// The update gate run on the control window before its loop starts, and the installation the
// update page asks for. The window is reached only through its dispatch: scripts and
// navigations are queued onto its thread, never run from the download's task.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update/check.hpp"
#include "update/download.hpp"
#include "update/program_file.hpp"

namespace kov::platform {
class WebView;
}

namespace kov::update {

// The control window as the update sees it. Both calls only queue the work onto the window's
// thread and return at once; they may be called from any thread.
class UpdateWindow {
 public:
  virtual ~UpdateWindow() = default;
  virtual void evaluate(std::string script) = 0;
  virtual void navigate(std::string url) = 0;
};
// The real control window; it must outlive every task that holds the adapter.
std::shared_ptr<UpdateWindow> windowChannel(platform::WebView& window);

// Cleans up an earlier update, checks for a new build and, before returning, either sets the
// update page (with kovUpdateInfo, kovUpdateSkip and kovUpdateApply bound) or starts the
// navigation to cfg.AppURL. Without a window (headless) it checks and logs only. Nothing is
// offered where it could not be installed (a program folder this process cannot write, as
// under a package manager: not even checked), nor a build that failed to start here before.
void Gate(platform::WebView* window, const Config& cfg);

// Why an update cannot replace `program`: its folder cannot be written. Nothing when it can.
std::optional<std::string> cannotInstallBeside(const std::string& program);

// Binds kovUpdateInfo, kovUpdateSkip and kovUpdateApply for the update page on `window`. After
// kovUpdateSkip all three refuse ("the update offer is closed").
void bindUpdateFunctions(platform::WebView& window, const Config& cfg, const Manifest& m);

// The update information handed to the page: members in name order.
std::string updateInfo(const Config& cfg, const Manifest& m);
// The update page as the window shows it, at the control page's address (where its fonts are
// served); empty when it is missing from the build.
std::string updatePage();

// Builds one progress report and queues it to the page; does not wait for it.
void pushProgress(UpdateWindow& w, std::string_view phase, std::int64_t downloaded, std::int64_t total,
                  std::string_view errMsg);

struct RunOptions {
  std::string self = {};  // the running executable; empty: found from the process
  DownloadOptions download = {};
  System system = thisSystem();  // what the download must be a program for
};
// Downloads, verifies and installs; returns only on failure, after reporting it to the page.
void runUpdate(UpdateWindow& w, const Config& cfg, const Manifest& m, const RunOptions& options = {});

}  // namespace kov::update
