/*
 * Plays the relay's side of a driver's WebSocket connection. driverRoute() admits the request and
 * starts a session, which joins the shared SimState after the handshake and then reads one message
 * after another, recording each before answering it. Outgoing messages pass through one queue, and
 * the end of each write starts the next. Reads, writes and the queue's state belong to the
 * stream's executor, so calls from other threads are posted there. Failures after the handshake
 * end in close(), which takes the session out of the state.
 */
#include "driver_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>

#include "core/json.hpp"
#include "base/log.hpp"

namespace kov::sim {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace bj = boost::json;

std::string authResult(bool success, std::string_view reason, std::string_view session) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("data").beginObject();
  w.member("reason", reason).member("session", session).member("success", success);
  w.endObject().member("type", "auth_result").endObject();
  return out;
}

std::string sessionInfo(std::string_view name) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("data").beginObject().member("name", name).endObject();
  w.member("type", "session_info").endObject();
  return out;
}

DriverSession::DriverSession(beast::tcp_stream&& stream, SimState& state) : ws_(std::move(stream)), state_(state) {}

void DriverSession::run(net::Request req) {
  // The WebSocket stream brings its own timeouts, set on the next line; a deadline left on the TCP
  // stream would interfere with them.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  boost::asio::dispatch(ws_.get_executor(), [self = shared_from_this(), req = std::move(req)]() mutable {
    self->ws_.async_accept(req, beast::bind_front_handler(&DriverSession::on_accept, self));
  });
}

void DriverSession::on_accept(beast::error_code ec) {
  // The session has not joined the state yet, so there is nothing to leave; it goes away with its
  // last shared_ptr.
  if (ec) return log::line("relay: accept: " + ec.message());
  state_.join(shared_from_this());
  log::line("relay: driver connected (" + std::to_string(state_.drivers().size()) + " total)");
  do_read();
}

void DriverSession::do_read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&DriverSession::on_read, shared_from_this()));
}

void DriverSession::on_read(beast::error_code ec, std::size_t) {
  // The driver's normal close arrives here as an error too.
  if (ec) return close();
  std::string message = beast::buffers_to_string(buffer_.data());
  // async_read appends to the buffer, so without this the next message would begin with the text
  // of this one.
  buffer_.consume(buffer_.size());
  state_.recordReceived(message);
  answer(message);
  do_read();
}

// Runs inside the read handler, so it calls queue() directly instead of send(). Text that is not a
// JSON object gets no answer, but it has been recorded and the connection stays open.
void DriverSession::answer(const std::string& message) {
  boost::system::error_code ec;
  bj::value v = bj::parse(message, ec);
  if (ec || !v.is_object()) return;
  std::string_view type = json::lookupString(v.get_object(), "type");
  if (type == "driver_auth") {
    const bj::value* data = json::lookup(v.get_object(), "data");
    // A missing or malformed `data` counts as an empty code and goes through the same lookup. The
    // view points into `v`, which lives until the function returns.
    std::string_view code = data != nullptr && data->is_object() ? json::lookupString(data->get_object(), "password") : "";
    std::string session = state_.lobbyFor(code);
    if (session.empty()) {
      queue(authResult(false, "Unknown lobby code \u2014 check the code with your head steward.", ""));
      return;
    }
    queue(authResult(true, "", session));
    queue(sessionInfo(session));
  } else if (type == "leave_session") {
    queue(sessionInfo(""));
  }
}

void DriverSession::send(std::string message, bool binary) {
  boost::asio::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message), binary]() mutable {
    self->queue(std::move(m), binary);
  });
}

// Cuts the connection without a WebSocket closing handshake. The pending read then fails, and
// on_read() does the clean-up through close().
void DriverSession::drop() {
  boost::asio::post(ws_.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    beast::get_lowest_layer(self->ws_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(self->ws_).close();
  });
}

void DriverSession::queue(std::string message, bool binary) {
  if (closed_) return;
  // Taken now because the message is moved away before the refusal is logged.
  const std::size_t size = message.size();
  // Write means this call has to start the writing. Refused loses just this message, while Close
  // ends the connection.
  switch (queue_.push({std::make_shared<const std::string>(std::move(message)), binary})) {
    case net::OutgoingQueue::Push::Write: return do_write();
    case net::OutgoingQueue::Push::Close: return close();
    case net::OutgoingQueue::Push::Refused:
      return log::line("relay: message of " + std::to_string(size) + " bytes not sent: over a driver's queue");
    default: return;
  }
}

// Beast allows one write at a time on a stream, so this runs when no other write is pending. The
// text or binary mode is set anew for each message, as the two can alternate in the queue.
void DriverSession::do_write() {
  ws_.binary(queue_.front().binary);
  ws_.async_write(boost::asio::buffer(*queue_.front().text),
                  beast::bind_front_handler(&DriverSession::on_write, shared_from_this()));
}

void DriverSession::on_write(beast::error_code ec, std::size_t) {
  const bool more = queue_.pop();
  if (ec) return close();
  if (!closed_ && more) do_write();
}

// A read and a write can both fail on the same connection; `closed_` lets the first through, so
// the session leaves and logs once. After a close from within answer(), on_read() still starts
// another read, which fails on the closed socket and returns here without effect.
void DriverSession::close() {
  if (closed_) return;
  closed_ = true;
  state_.leave(this);
  queue_.clear();
  log::line("relay: driver disconnected");
  beast::get_lowest_layer(ws_).close();
}

net::UpgradeRoute driverRoute(SimState& state) {
  net::UpgradeRoute route;
  route.check = [](const net::Request& req) -> std::optional<net::Response> {
    // No response means the upgrade may go ahead; otherwise the 403 is sent in its place.
    if (net::queryParam(req.target(), "role") == "driver") return std::nullopt;
    return net::textResponse(req, net::http::status::forbidden, "only drivers connect here");
  };
  route.accept = [&state](beast::tcp_stream stream, net::Request req) {
    // No variable keeps the session: the shared_ptr in each pending handler does. `state` is
    // captured by reference and must outlive the route and its sessions.
    std::make_shared<DriverSession>(std::move(stream), state)->run(std::move(req));
  };
  return route;
}

}  // namespace kov::sim
