#pragma once
// lmu-sim with its own block name and REST port in its own temporary folder, and its control
// commands.
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "support/process.hpp"

namespace kov::test {

class LmuSim {
 public:
  explicit LmuSim(std::vector<std::string> args = {});
  ~LmuSim();  // a polite stop lets the simulator remove its block; the name goes in any case
  LmuSim(const LmuSim&) = delete;
  LmuSim& operator=(const LmuSim&) = delete;

  const std::string& name() const { return name_; }
  unsigned short port() const { return port_; }
  std::string restUrl() const { return "http://localhost:" + std::to_string(port_); }
  Process& process() { return *process_; }

  Result<net::ClientResponse> rest(const std::string& path, const std::string& method = "GET") const;
  // A control command ("stop", "start", …); the answer's status.
  int control(const std::string& command) const;

 private:
  TempDir dir_;
  std::string name_;
  unsigned short port_;
  std::unique_ptr<Process> process_;
};

}  // namespace kov::test
