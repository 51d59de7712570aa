// The HTTP client's transport on Windows: WinHTTP, with the system's TLS and certificate store.
#include "net/http_client.hpp"
#include "net/http_exchange.hpp"
#include "net/winhttp.hpp"

namespace kov::net {

Result<void> fetchStream(const ClientRequest& request, const StreamHandlers& handlers) {
  winhttp::Bounds bounds;
  if (request.timeout) bounds.deadline = winhttp::Clock::now() + *request.timeout;
  bounds.idle = request.idleTimeout;
  winhttp::Request exchange;  // first, so that every return below reports its closing
  if (request.closed) exchange.reportClosed(request.closed);
  auto url = parseUrl(request.url);
  if (!url.ok()) return url.error();
  auto req = makeRequest(*url, request);
  if (!req.ok()) return req.error();
  if (auto sent = exchange.send(*url, *req, bounds); !sent.ok()) return sent;
  auto head = exchange.receive();
  if (!head.ok()) return head.error();
  // WinHTTP ends a body cut off before its declared length as if it were whole.
  std::optional<std::uint64_t> expected;
  if (req->method() != boost::beast::http::verb::head && head->status >= 200 && head->status != 204 &&
      head->status != 304)
    expected = head->contentLength;
  std::uint64_t got = 0;
  auto step = handlers.onHead(*head);
  while (step.ok() && *step == StreamStep::Continue) {
    // Whatever has arrived is handed over, so a caller that wants only the start stops early.
    auto piece = exchange.readSome(request.bufferSize);
    if (!piece.ok()) return piece.error();
    if (piece->empty()) {
      if (expected && got < *expected) return Error{"read body: unexpected EOF"};
      return {};
    }
    got += piece->size();
    step = handlers.onData(*piece);
  }
  if (!step.ok()) return step.error();
  return {};
}

}  // namespace kov::net
