#pragma once
// The application's own routes: /shutdown, /app-config, /league-login and the embedded pages.
#include <functional>

#include "app/settings.hpp"
#include "net/embedded_tree.hpp"
#include "net/router.hpp"

namespace kov::app {

// The page's view of the settings: the league registry without passwords, the test-driver name
// and the partner's setups address.
std::string appConfigJson(const Settings& settings);
// POST /league-login {"password": …}: the league entry (without its password) or 401.
net::Response leagueLogin(const Settings& settings, const net::Request& req);
// "/" and every other path: the static file server with the three no-cache headers.
net::Response noCacheStatic(const embedded::EmbeddedTree& tree, const net::Request& req);

// `exitProcess` ends the process with the given code (the real one never returns).
void registerCoreRoutes(net::Router& router, const Settings& settings, const embedded::EmbeddedTree& tree,
                        std::function<void(int)> exitProcess);

}  // namespace kov::app
