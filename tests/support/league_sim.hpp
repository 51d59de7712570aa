#pragma once
// league-sim on a free port in its own temporary folder, and its control interface: push a
// message to every driver, read what drivers sent, drop them, script the sign-up answers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/net.hpp"
#include "support/process.hpp"

namespace kov::test {

struct LeagueSimOptions {
  std::vector<std::string> args;  // extra command-line arguments
  std::string signupKey = "test-signup-key";
  unsigned short port = 0;  // 0: a free one (a given one: the same server started again)
};

struct SimRequest {
  std::string path;
  bool authorized = false;
  std::string contentType;
  std::string body;
};

// A driver-channel manifest (latest.json) offering `build` as `file` in the channel's folder.
std::string updateManifest(int build, const std::string& file, const std::string& sha, std::uintmax_t size);

class LeagueSim {
 public:
  explicit LeagueSim(LeagueSimOptions options = {});
  unsigned short port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }  // the base address
  const std::string& signupKey() const { return signupKey_; }
  Process& process() { return *process_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Sends one message to every connected driver as it stands; returns how many got it.
  int send(const std::string& message, bool binary = false);
  std::vector<std::string> received();
  int drivers();
  bool waitForDrivers(int count, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  int dropDrivers();
  // The answer of /signup or /signup/delete from now on.
  void answer(const std::string& path, int status, const std::string& body = {}, int delayMs = 0);
  std::vector<SimRequest> requests();
  void reset();

 private:
  TempDir dir_;
  unsigned short port_;
  std::string signupKey_;
  std::unique_ptr<Process> process_;
};

}  // namespace kov::test
