// The floor under the application's cost with pages on this machine: a server that does nothing
// but what no implementation can leave out. It takes the same WebSocket pages, wakes on the
// same period (every 33 ms while a page takes `hud_telemetry`, else every eighth period) and
// writes them the same messages, prepared once: `hud_telemetry` to the pages that take it on
// every wake, `state` to those that take it on every eighth, both in one write where both are
// due. A page's address says what it skips, read as the application reads it. No game is
// read and nothing is built. stack-cpu.sh runs it beside the application, with the messages the
// application sent, and prints the application's cost beside this one.
//   page_floor PORT HUD_FILE STATE_FILE      serves until it is stopped
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "core/hub.hpp"
#include "net/http_types.hpp"
#include "race/poll_loop.hpp"

namespace {

using kov::core::SkipMask;
using kov::race::PollLoop;
using Clock = PollLoop::Clock;
constexpr unsigned kStateEvery = PollLoop::kStateEvery;

// The head of one final, unmasked text frame of `size` bytes: the floor frames its two messages
// itself, once.
std::string textFrameHead(std::size_t size) {
  std::string head{'\x81'};
  if (size < 126) return head + static_cast<char>(size);
  const int bytes = size <= 0xFFFF ? 2 : 8;
  head += static_cast<char>(bytes == 2 ? 126 : 127);
  for (int i = bytes - 1; i >= 0; --i) head += static_cast<char>(size >> (8 * i) & 0xFF);
  return head;
}

// The message in FILE as the application frames it (one final, unmasked text frame), and its
// type's bit in a page's skip mask.
struct Framed {
  std::string bytes;
  SkipMask bit;
};
Framed framedFile(const char* file) {
  kov::Result<std::string> payload = kov::files::readWhole(file);
  if (!payload) {
    std::fprintf(stderr, "page_floor: %s: %s\n", file, payload.error().text.c_str());
    std::exit(1);
  }
  return {textFrameHead(payload->size()) + *payload,
          SkipMask{1} << kov::core::MessageCounts::slot(*payload)};
}

struct Page {
  std::string request;  // the upgrade request until its blank line
  bool open = false;
  SkipMask skip = 0;  // read from the address at the upgrade, as the application does
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: page_floor PORT HUD_FILE STATE_FILE\n");
    return 2;
  }
  const Framed hud = framedFile(argv[2]);
  const Framed state = framedFile(argv[3]);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 16) != 0) {
    std::perror("page_floor: listen");
    return 1;
  }
  const int poll = ::epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &ev);

  std::map<int, Page> pages;
  // Ticks of 33 ms between wakes: 1 while a page takes the telemetry, else the eighth only.
  // The wait for the next wake is the event wait's own time-out, as in the application.
  unsigned periods = kStateEvery;
  Clock::time_point next = Clock::now() + periods * PollLoop::kPeriod;
  const auto arm = [&] {  // a page that takes the telemetry brings the next wake forward
    bool anyHud = false;
    for (auto& [_, p] : pages) anyHud |= p.open && !(p.skip & hud.bit);
    periods = anyHud ? 1 : kStateEvery;
    if (anyHud) next = std::min(next, Clock::now() + PollLoop::kPeriod);
  };

  unsigned ticks = 0;
  // Every eighth update carries the state; between them only the pages that take the telemetry
  // are written.
  const auto tick = [&] {
    ticks += periods == 1 ? 1 : kStateEvery - ticks % kStateEvery;
    const bool stateDue = ticks % kStateEvery == 0;
    std::vector<int> behind;  // pages whose socket took a write only in part: their stream is cut
    for (auto& [c, p] : pages) {
      if (!p.open) continue;
      iovec parts[2];
      int count = 0;
      std::size_t total = 0;
      for (const Framed* m : {&hud, stateDue ? &state : nullptr})
        if (m != nullptr && !(p.skip & m->bit)) {
          parts[count++] = {const_cast<char*>(m->bytes.data()), m->bytes.size()};
          total += m->bytes.size();
        }
      if (count > 0 && ::writev(c, parts, count) != static_cast<ssize_t>(total)) behind.push_back(c);
    }
    for (int c : behind) {
      std::fprintf(stderr, "page_floor: a page did not keep up; closed\n");
      ::close(c);
      pages.erase(c);
    }
    if (!behind.empty()) arm();
  };

  epoll_event events[16];
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= next) {
      tick();
      next += periods * PollLoop::kPeriod;
      if (next <= now) next = now + periods * PollLoop::kPeriod;  // behind: no burst of late ticks
      continue;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    const int n = ::epoll_wait(poll, events, 16, static_cast<int>(wait));
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          pages[c] = Page{};
          epoll_event cev{};
          cev.events = EPOLLIN;
          cev.data.fd = c;
          ::epoll_ctl(poll, EPOLL_CTL_ADD, c, &cev);
        }
      } else {
        char buf[4096];
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0) {
          if (got < 0 && errno == EAGAIN) continue;
          ::close(fd);
          pages.erase(fd);
          arm();
          continue;
        }
        Page& p = pages[fd];
        if (p.open) continue;  // the pages send nothing after the upgrade
        p.request.append(buf, static_cast<std::size_t>(got));
        const std::size_t end = p.request.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const std::size_t from = p.request.find(' ') + 1;  // GET <target> HTTP/1.1
        const std::string target = p.request.substr(from, p.request.find(' ', from) - from);
        p.skip = kov::core::skipMask(kov::net::queryParam(target, "skip"));
        p.open = true;
        static const char reply[] =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
        (void)::write(fd, reply, sizeof reply - 1);
        arm();
      }
    }
  }
}
