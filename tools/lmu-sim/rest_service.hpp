#pragma once
// The simulator's HTTP side: the game's five REST paths, answered from the session, and the
// control commands under /control/ (POST, same-site only) that steer the session for tests
// and demos. The bodies are pure functions of the session so they can be read in one place.
#include <memory>
#include <string>

#include "net/router.hpp"
#include "session.hpp"

namespace lmusim {

class Simulator;

// The game's session settings; the sign-up checks read these labels.
std::string sessionsBody(const Session& session);
std::string gameStateBody(const Session& session);
std::string weatherBody(const Session& session);
std::string optionsBody(const Session& session);
std::string sessionSetupBody(const Session& session);

std::shared_ptr<kov::net::Router> makeRouter(Simulator& sim);

}  // namespace lmusim
