// A page's WebSocket message into the hub's routing: overlay control messages back out to the
// pages, everything unknown to the relay unchanged, and sign-up and class change through the
// real request building (against a closed local port, so no request leaves) to their result
// messages, which must be JSON.
#include <boost/json/parse.hpp>

#include "core/hub.hpp"
#include "fuzz_target.hpp"
#include "league/runs_store.hpp"
#include "league/signup.hpp"

namespace {

using namespace kov;

struct Recorder : core::Client, core::RelayLink {
  std::vector<std::string> got;
  void send(core::Message message) override { got.push_back(*message); }
};

struct DirectTasks : core::LeagueTasks {
  league::LeagueServer server{"http://127.0.0.1:1", "fuzz-key", std::chrono::milliseconds(500)};
  league::RunsStore runs{fuzz::scratch() / "runs.json"};
  std::string lastResult;
  void submitSignup(std::string message) override { lastResult = league::submitSignupNow(server, message); }
  void changeClass(std::string message) override { lastResult = league::changeClassNow(server, runs, message); }
};

}  // namespace

KOV_FUZZ_TARGET(page_message) {
  static core::Hub hub;
  static auto page = std::make_shared<Recorder>();
  static auto relay = std::make_shared<Recorder>();
  static auto tasks = std::make_shared<DirectTasks>();
  static bool wired = [] {
    hub.join(page);
    hub.setRelay(relay);
    hub.setLeagueTasks(tasks);
    return true;
  }();
  (void)wired;
  page->got.clear();
  relay->got.clear();
  tasks->lastResult.clear();

  std::string message(fuzz::asText(data, size));
  core::PageRoute route = core::routePageMessage(message);
  hub.onPageMessage(message);
  switch (route) {
    case core::PageRoute::Broadcast:
      fuzz::check(page->got.size() == 1 && page->got[0] == message, "an overlay message not sent back whole");
      break;
    case core::PageRoute::Relay:
      fuzz::check(relay->got.size() == 1 && relay->got[0] == message, "a message not passed to the relay whole");
      break;
    case core::PageRoute::Signup:
    case core::PageRoute::ChangeClass: {
      boost::system::error_code ec;
      boost::json::value v = boost::json::parse(tasks->lastResult, ec);
      fuzz::check(!ec && v.is_object(), "a result message that is not a JSON object");
      fuzz::check(tasks->lastResult.find("fuzz-key") == std::string::npos, "the sign-up key in a result");
      break;
    }
  }
  return 0;
}
