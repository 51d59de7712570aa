#pragma once
// The query of the game's local REST service behind `/lmu-session-settings`: five GETs, one
// after another, each bounded by 3 s for the whole exchange, combined into one JSON object.
// No failure of the service fails the answer: each member carries its own outcome.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::game {

inline constexpr std::chrono::milliseconds kGameRestTimeout{3000};

// GET baseUrl + path. The body as JSON (re-written compactly) when it is JSON, else as one JSON
// string; the status code is not looked at. An error when the request itself fails.
Result<std::string> lmuGet(std::string_view baseUrl, std::string_view path,
                           std::chrono::milliseconds timeout = kGameRestTimeout);

// {"gameState":…,"options":…,"sessionSetup":…,"sessions":…,"weather":…}; a failed query's
// member is {"error":"<the request's error>"}.
std::string fetchLMUSessionSettings(std::string_view baseUrl,
                                    std::chrono::milliseconds timeout = kGameRestTimeout);
// The same object when no query could be made: every member is {"error": error}.
std::string sessionSettingsFailed(std::string_view error);

}  // namespace kov::game
