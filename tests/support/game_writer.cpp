/*
 * Runs the program that writes the block as a child process, chosen by host, for as long as the
 * object lives. The destructor goes through stop, so a test may stop the game earlier itself.
 */
#include "support/game_writer.hpp"

#include <sys/mman.h>

#include <csignal>

#include "support/net.hpp"
#include "support/wine.hpp"

namespace kov::test {

using namespace std::chrono_literals;

GameWriter::GameWriter(Host host, const std::string& name, const std::string& player) : host_(host), name_(name) {
  if (host == Host::Wine)
    process_ = startUnderWine(windowsBinary("lmu-writer.exe"), {"--name", name, "--player", player, "--cars", "6"},
                              dir_.path());
  else
    process_ = std::make_unique<Process>(
        binaryPath("lmu-sim"),
        std::vector<std::string>{"--shm-name", name, "--rest-port", std::to_string(freePort()), "--player-name", player},
        dir_.path());
}

GameWriter::~GameWriter() {
  stop();
  // Covers a simulator that was killed before it could remove its block; if the name is already
  // gone, the call fails harmlessly.
  if (host_ == Host::Linux) ::shm_unlink(("/" + name_).c_str());
}

void GameWriter::stop() {
  // Makes a second stop do nothing.
  if (!process_->running()) return;
  // lmu-sim removes its block on SIGTERM; Wine ends the Windows process and closes its handles.
  process_->kill(SIGTERM);
  if (!process_->waitExit(5s)) {
    // A program that ignores SIGTERM for five seconds is killed, so that it does not outlive the
    // test.
    process_->kill(SIGKILL);
    process_->waitExit(5s);
  }
}

}  // namespace kov::test
