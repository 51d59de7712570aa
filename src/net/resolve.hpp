#pragma once
// Name lookup inside a deadline. A numeric address needs no lookup and is answered at once. A
// name is looked up on a thread of its own, because the system's lookup cannot be cancelled:
// when the deadline passes first, the caller gets a time-out at once and the late answer is
// thrown away. At most kMaxPendingLookups such threads exist at a time; past that a lookup
// fails at once ("resource temporarily unavailable") instead of piling threads up behind a
// hung resolver.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kov::net {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
using ResolveHandler = std::function<void(boost::system::error_code, Endpoints)>;

inline constexpr int kMaxPendingLookups = 8;

// Calls `handler` once, on `executor`: with the endpoints, with the lookup's error, or with
// boost::beast::error::timeout when the deadline passes first.
void asyncResolve(const boost::asio::any_io_executor& executor, const std::string& host, const std::string& port,
                  std::chrono::steady_clock::time_point deadline, ResolveHandler handler);

// The lookup of a name; tests put a failing or hanging one in place (empty: the system's).
using Lookup = std::function<boost::system::error_code(const std::string& host, const std::string& port, Endpoints&)>;
void setLookup(Lookup lookup);

// "host:port", with an IPv6 literal in brackets ("[::1]:8443").
std::string joinHostPort(std::string_view host, std::string_view port);

}  // namespace kov::net
