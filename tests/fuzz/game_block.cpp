// The game's block as bytes: put in a shared-memory object of this process's own and read by the
// real poll loop, whose ticks run both builders and the sector stores over it. The first input
// byte picks the object's size: odd, exactly the rest of the input (a block cut short, or
// longer than the layout); even, the full layout with the rest at its start and zeros after.
// Every message that reaches a page must be JSON.
#include <boost/json/parse.hpp>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/hub.hpp"
#include "core/relay_clock.hpp"
#include "fuzz_target.hpp"
#include "game/lmu_layout.hpp"
#include "race/poll_loop.hpp"

namespace {

using namespace kov;

struct Page : core::Client {
  std::vector<std::string> got;
  void send(core::Message message) override { got.push_back(*message); }
};

const std::string& shmName() {
  static const std::string name = "kov-fuzz-block-" + std::to_string(::getpid());
  static const bool cleanup = [] {
    std::atexit([] { ::shm_unlink(("/" + shmName()).c_str()); });
    return true;
  }();
  (void)cleanup;
  return name;
}

bool writeBlock(const std::uint8_t* bytes, std::size_t n, std::size_t objectSize) {
  int fd = ::shm_open(("/" + shmName()).c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(objectSize)) == 0;
  for (std::size_t done = 0; ok && done < n;) {
    ssize_t w = ::pwrite(fd, bytes + done, n - done, static_cast<off_t>(done));
    ok = w > 0;
    if (ok) done += static_cast<std::size_t>(w);
  }
  ::close(fd);
  return ok;
}

}  // namespace

KOV_FUZZ_TARGET(game_block) {
  fuzz::scratch();  // the log goes nowhere
  if (size == 0) return 0;
  const bool exactSize = (data[0] & 1) != 0;
  const std::uint8_t* block = data + 1;
  std::size_t n = size - 1;
  if (!exactSize) n = std::min(n, sizeof(game::LMUObjectOut));
  fuzz::check(writeBlock(block, n, exactSize ? n : sizeof(game::LMUObjectOut)), "cannot make the block");

  core::Hub hub;
  core::RelayClock clock;
  const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
  clock.setQualSession("Qualifying", 600, nowMs);
  auto page = std::make_shared<Page>();
  hub.join(page);

  race::PollLoop loop(hub, clock, shmName());
  loop.openOnce();
  auto now = race::PollLoop::Clock::now();
  for (int i = 0; i < 16; ++i, now += race::PollLoop::kPeriod) loop.tick(now);

  for (const std::string& m : page->got) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(m, ec);
    fuzz::check(!ec && v.is_object(), "a message to the pages that is not a JSON object");
  }
  return 0;
}
