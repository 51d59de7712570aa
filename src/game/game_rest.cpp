/*
 * Builds one JSON object from five GETs to the game's local REST service. `combine` walks the
 * query table and hands each path to a callable: `lmuGet` for a real answer, a fixed error when
 * nothing can be asked. Both answers therefore have the same members in the same order.
 */
#include "game/game_rest.hpp"

#include <array>

#include "core/json.hpp"
#include "net/http_client.hpp"

namespace kov::game {
namespace {

struct Query {
  std::string_view key;
  std::string_view path;
};

// In member-name order, the order of the answer.
constexpr std::array<Query, 5> kQueries{{
    {"gameState", "/rest/sessions/GetGameState"},
    {"options", "/rest/options/settings"},
    {"sessionSetup", "/rest/garage/UIScreen/SessionSetup"},
    {"sessions", "/rest/sessions/?"},
    {"weather", "/rest/sessions/weather"},
}};

}  // namespace

net::RequestLine& gameRestLine() {
  static net::RequestLine line(kGameRestTimeout);  // one game, one line, for the whole process
  return line;
}

Result<std::string> lmuGet(net::RequestLine& line, std::string_view baseUrl, std::string_view path,
                           std::chrono::milliseconds timeout) {
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.remove_suffix(1);
  net::ClientRequest request;
  // `path` brings its own leading slash, so the base has lost its trailing ones by now.
  request.url = std::string(baseUrl) + std::string(path);
  request.timeout = timeout;
  Result<net::ClientResponse> response = line.fetch(request);
  if (!response) return wrapError("get " + request.url, response.error().text);

  // A body that is not JSON becomes a quoted string below, so the result can be spliced into a
  // larger object as it is.
  Result<std::string> asJson = json::compact(response->body);
  if (asJson) return std::move(*asJson);
  std::string text;
  json::appendString(text, response->body);
  return text;
}

namespace {

// The answer object, each member filled by `query` with its path.
template <class Query>
std::string combine(Query&& query) {
  std::string out;
  json::Writer w(out);
  w.beginObject();
  for (const auto& q : kQueries) {
    w.key(q.key);
    if (Result<std::string> value = query(q.path)) {
      // Already JSON from `lmuGet`, so it goes in unquoted; writing it as a string would escape it
      // a second time.
      w.raw(*value);
    } else {
      w.beginObject().member("error", value.error().text).endObject();
    }
  }
  w.endObject();
  return out;
}

}  // namespace

std::string fetchLMUSessionSettings(std::string_view baseUrl, net::RequestLine& line,
                                    std::chrono::milliseconds timeout) {
  return combine([&](std::string_view path) { return lmuGet(line, baseUrl, path, timeout); });
}

std::string sessionSettingsFailed(std::string_view error) {
  return combine([&](std::string_view) -> Result<std::string> { return Error{std::string(error)}; });
}

}  // namespace kov::game
