/*
 * Runs lmu-sim as a child process under a unique block name and a free REST port, and returns from
 * the constructor once that port answers. Control commands are POST requests sent through rest,
 * using the application's own HTTP client.
 */
#include "support/lmu_sim.hpp"

#include <sys/mman.h>

#include <csignal>
#include <stdexcept>

#include "support/block_writer.hpp"
#include "support/net.hpp"

namespace kov::test {

using namespace std::chrono_literals;

LmuSim::LmuSim(std::vector<std::string> args) : name_(uniqueShmName()), port_(freePort()) {
  args.insert(args.end(), {"--shm-name", name_, "--rest-port", std::to_string(port_)});
  process_ = std::make_unique<Process>(binaryPath("lmu-sim"), args, dir_.path());
  if (!waitForPort(port_)) throw std::runtime_error("lmu-sim did not start: " + process_->stderrText());
}

LmuSim::~LmuSim() {
  if (process_->running()) {
    process_->kill(SIGTERM);
    // Gives the simulator up to five seconds to finish before the name is unlinked.
    process_->waitExit(5s);
  }
  ::shm_unlink(("/" + name_).c_str());
}

Result<net::ClientResponse> LmuSim::rest(const std::string& path, const std::string& method) const {
  net::ClientRequest req;
  req.method = method;
  req.url = restUrl() + path;
  req.timeout = 3s;
  return net::fetch(req);
}

int LmuSim::control(const std::string& command) const {
  auto r = rest("/control/" + command, "POST");
  // No answer at all gives -1, which no HTTP status can equal.
  return r ? r->status : -1;
}

}  // namespace kov::test
