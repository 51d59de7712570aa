// The floor under the application's cost with pages on this machine: a server that does nothing
// but what no implementation can leave out. It takes the same WebSocket pages, wakes on the
// same period (every 33 ms while a page takes `hud_telemetry`, else every eighth period) and
// writes them the same messages, prepared once: `hud_telemetry` to the pages that take it on
// every wake, `state` to all on every eighth, both in one write where both are due. No game is
// read and nothing is built. stack-cpu.sh runs it beside the application, with the messages the
// application sent, and prints the application's cost beside this one.
//   page_floor PORT HUD_FILE STATE_FILE      serves until it is stopped
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr long kPeriodNs = 33'000'000;
constexpr unsigned kStateEvery = 8;

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "page_floor: cannot read %s\n", path);
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

// One final, unmasked text frame, as the application sends each message.
std::string frame(const std::string& payload) {
  std::string out(1, '\x81');
  const std::size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xffff) {
    out += '\x7e';
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  } else {
    out += '\x7f';
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  }
  return out + payload;
}

struct Page {
  std::string request;  // the upgrade request until its blank line
  bool open = false;
  bool hud = true;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: page_floor PORT HUD_FILE STATE_FILE\n");
    return 2;
  }
  const std::string hud = frame(readFile(argv[2]));
  const std::string state = frame(readFile(argv[3]));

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
  const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &ev);
  ev.data.fd = timer;
  ::epoll_ctl(poll, EPOLL_CTL_ADD, timer, &ev);

  std::map<int, Page> pages;
  long periods = 0;  // the timer's period, in ticks of 33 ms
  const auto arm = [&] {
    bool anyHud = false;
    for (auto& [_, p] : pages) anyHud |= p.open && p.hud;
    const long wanted = anyHud ? 1 : kStateEvery;
    if (wanted == periods) return;
    periods = wanted;
    const long ns = kPeriodNs * wanted;
    const itimerspec spec{{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ::timerfd_settime(timer, 0, &spec, nullptr);
  };
  arm();

  unsigned ticks = 0;
  epoll_event events[16];
  for (;;) {
    const int n = ::epoll_wait(poll, events, 16, -1);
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
      } else if (fd == timer) {
        std::uint64_t expired = 0;
        if (::read(timer, &expired, sizeof expired) != sizeof expired) continue;
        // Every eighth update carries the state; between them only the pages that take the
        // telemetry are written.
        ticks += periods == 1 ? static_cast<unsigned>(expired) : kStateEvery - ticks % kStateEvery;
        const bool stateDue = ticks % kStateEvery == 0;
        std::vector<int> behind;  // pages whose socket took a write only in part: their stream is cut
        for (auto& [c, p] : pages) {
          if (!p.open) continue;
          iovec parts[2];
          int count = 0;
          std::size_t total = 0;
          if (p.hud) parts[count++] = {const_cast<char*>(hud.data()), hud.size()}, total += hud.size();
          if (stateDue) parts[count++] = {const_cast<char*>(state.data()), state.size()}, total += state.size();
          if (count > 0 && ::writev(c, parts, count) != static_cast<ssize_t>(total)) behind.push_back(c);
        }
        for (int c : behind) {
          std::fprintf(stderr, "page_floor: a page did not keep up; closed\n");
          ::close(c);
          pages.erase(c);
        }
        if (!behind.empty()) arm();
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
        p.hud = p.request.substr(0, p.request.find("\r\n")).find("skip=hud_telemetry") == std::string::npos;
        p.open = true;
        static const char reply[] =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
        (void)::write(fd, reply, sizeof reply - 1);
        arm();
      }
    }
  }
}
