#pragma once
// The simulated league server's HTTP routes: the sign-up endpoints, the update files and the
// control interface that tests and demos drive.
//
// Control interface (loopback only, like everything here):
//   POST /control/send[?binary=1]   body = one message, sent to every driver as it stands
//   GET  /control/received          every message drivers sent, as a JSON array of strings
//   GET  /control/drivers           {"drivers":N,"connections":M}: connected now, accepted so far
//   POST /control/drop              closes every driver connection
//   POST /control/answer?path=P     body {"status":S,"body":B,"delayMs":D} for /signup or /signup/delete
//   GET  /control/requests          the sign-up requests received (path, authorized, contentType, body)
//   POST /control/reset             forgets what was received and every configured answer
#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "net/router.hpp"
#include "sim_state.hpp"

namespace kov::sim {

void addSignupRoutes(net::Router& router, boost::asio::io_context& ioc, SimState& state);
void addControlRoutes(net::Router& router, SimState& state);
// GET /update/<app>/<file> from <dir>/<app>/<file>; names are plain file names only.
void addUpdateRoutes(net::Router& router, std::filesystem::path dir);

}  // namespace kov::sim
