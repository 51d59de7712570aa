#include "net/resolve.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kov::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::mutex lookupMu;
Lookup lookupOverride;
std::atomic<int> pendingLookups{0};

error_code systemLookup(const std::string& host, const std::string& port, Endpoints& out) {
  asio::io_context ioc;  // a blocking resolve runs on the calling thread
  tcp::resolver resolver(ioc);
  error_code ec;
  for (const auto& entry : resolver.resolve(host, port, ec)) out.push_back(entry.endpoint());
  return ec;
}

// The waiting side: lives on the executor.
struct Waiter {
  asio::steady_timer timer;
  ResolveHandler handler;
};

// What the lookup thread shares with the waiting side. What it holds of the io_context (the
// executor and the waiter) whoever settles first takes out under the lock, while the context
// is alive, so a thread that outlives the context touches nothing of it.
struct Pending {
  std::mutex mu;
  bool settled = false;
  std::optional<asio::any_io_executor> executor;
  std::shared_ptr<Waiter> waiter;
};

std::optional<Endpoints> numeric(const std::string& host, const std::string& port) {
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  unsigned short number = 0;
  auto [end, perr] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec || perr != std::errc() || end != port.data() + port.size()) return std::nullopt;
  return Endpoints{tcp::endpoint(address, number)};
}

}  // namespace

void setLookup(Lookup lookup) {
  std::lock_guard lock(lookupMu);
  lookupOverride = std::move(lookup);
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string out = host.find(':') == std::string_view::npos ? std::string(host) : "[" + std::string(host) + "]";
  return out + ":" + std::string(port);
}

void asyncResolve(const asio::any_io_executor& executor, const std::string& host, const std::string& port,
                  std::chrono::steady_clock::time_point deadline, ResolveHandler handler) {
  if (auto endpoints = numeric(host, port))
    return asio::post(executor, [handler = std::move(handler), e = std::move(*endpoints)] { handler({}, e); });
  if (pendingLookups.fetch_add(1) >= kMaxPendingLookups) {
    pendingLookups.fetch_sub(1);
    return asio::post(executor, [handler = std::move(handler)] { handler(asio::error::try_again, {}); });
  }
  Lookup lookup;
  {
    std::lock_guard lock(lookupMu);
    lookup = lookupOverride ? lookupOverride : systemLookup;
  }
  auto waiter = std::make_shared<Waiter>(Waiter{asio::steady_timer(executor, deadline), std::move(handler)});
  auto pending = std::make_shared<Pending>();
  pending->executor = executor;
  pending->waiter = waiter;
  // Settles on the executor's side (time-out, or no thread to look up on).
  auto giveUp = [pending, waiter](error_code ec) {
    {
      std::lock_guard lock(pending->mu);
      if (pending->settled) return;
      pending->settled = true;
      pending->executor.reset();
      pending->waiter.reset();
    }
    waiter->timer.cancel();
    waiter->handler(ec, {});
  };
  waiter->timer.async_wait([giveUp](error_code ec) {
    if (!ec) giveUp(boost::beast::error::timeout);  // else the answer came first
  });
  auto work = [pending, lookup = std::move(lookup), host, port] {
    Endpoints endpoints;
    error_code ec = lookup(host, port, endpoints);
    std::lock_guard lock(pending->mu);
    if (pending->settled) return;
    pending->settled = true;
    // The completion takes the lock first, so this thread is done with the executor (and the
    // context may go) before the caller goes on.
    asio::post(*pending->executor, [pending, waiter = std::move(pending->waiter), ec, e = std::move(endpoints)] {
      { std::lock_guard done(pending->mu); }
      waiter->timer.cancel();
      waiter->handler(ec, e);
    });
    pending->executor.reset();
  };
  try {
    std::thread([work = std::move(work)] {
      work();
      pendingLookups.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    pendingLookups.fetch_sub(1);
    asio::post(executor, [giveUp] { giveUp(asio::error::try_again); });
  }
}

}  // namespace kov::net
