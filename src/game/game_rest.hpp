#pragma once
// The query of the game's local REST service behind `/lmu-session-settings`: five GETs, one
// after another, each bounded by 3 s for the whole exchange, combined into one JSON object.
// No failure of the service fails the answer: each member carries its own outcome.
// Every query goes through one line of requests to the service (`net::RequestLine`), so the
// game never sees two at once: not from two pages asking together, nor a query given up on at
// its time limit beside the next one while the transport still closes it.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace kov::game {

inline constexpr std::chrono::milliseconds kGameRestTimeout{3000};

// The line every query to the game's service takes: a query given up on holds the next one
// back until its connection has closed, for at most the query's own time limit again.
net::RequestLine& gameRestLine();

// GET baseUrl + path on `line`. The body as JSON (re-written compactly) when it is JSON, else as
// one JSON string; the status code is not looked at. An error when the request itself fails.
Result<std::string> lmuGet(net::RequestLine& line, std::string_view baseUrl, std::string_view path,
                           std::chrono::milliseconds timeout = kGameRestTimeout);

// {"gameState":…,"options":…,"sessionSetup":…,"sessions":…,"weather":…}; a failed query's
// member is {"error":"<the request's error>"}.
std::string fetchLMUSessionSettings(std::string_view baseUrl, net::RequestLine& line = gameRestLine(),
                                    std::chrono::milliseconds timeout = kGameRestTimeout);
// The same object when no query could be made: every member is {"error": error}.
std::string sessionSettingsFailed(std::string_view error);

}  // namespace kov::game
