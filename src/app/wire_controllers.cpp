// Controllers: the wheels and button boxes read for the whole run, their presses matched against
// the driver's bindings, and the capture of a new binding through /controller-capture.
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <mutex>

#include "app/context.hpp"
#include "base/log.hpp"
#include "core/json.hpp"
#include "net/guards.hpp"
#include "overlay/controller_bindings.hpp"
#include "overlay/overlay_desktop.hpp"
#include "platform/controller.hpp"

namespace kov::app {
namespace {

// A capture waits this long for a press before the page hears that none came.
constexpr std::chrono::seconds kCaptureWait{30};

// The page waiting for the next binding pressed, answered when it is released.
struct PendingCapture {
  overlay::KeyAction action;
  overlay::BindingCapture rules;
  // Kept because the answer is built from the request, long after the handler has returned.
  net::Request request;
  net::Reply reply;
  // Tells this capture from later ones when its timer runs out.
  std::uint64_t id = 0;
};

// Lives for the whole process: its thread is never joined, as the network thread's work is not.
platform::controller::Watcher* watcher = nullptr;
std::mutex controllerMutex;  // guards everything below
overlay::BindingMatcher matcher;
std::optional<PendingCapture> capture;
// The id given last; the first capture gets 1.
std::uint64_t captures = 0;
std::string watchProblem;  // why no controller can be read at all

// Only a success carries JSON; every refusal is plain text for the page to show.
void answer(PendingCapture& c, net::http::status status, const std::string& body) {
  const bool json = status == net::http::status::ok;
  c.reply(json ? net::makeResponse(c.request, status, "application/json", body) : net::textResponse(c.request, status, body));
}

// Ends the capture with its binding (stored unless another action has it) or why there is none.
void finishCapture(AppContext& ctx, PendingCapture c, Result<overlay::ButtonBinding> captured) {
  // Called without controllerMutex held: storing a binding reaches code outside this one, and
  // setControllerBindings takes the same mutex, which is not recursive.
  if (!captured) return answer(c, net::http::status::bad_request, captured.error().text);
  Result<std::string> body = bindControllerButton(ctx, c.action, *captured);
  if (!body) return answer(c, net::http::status::bad_request, body.error().text);
  log::line("controller: " + overlay::buttonsText(*captured) + " on " + captured->device.name + " now does \"" +
            std::string(overlay::actionText(c.action)) + "\"");
  answer(c, net::http::status::ok, *body);
}

// The watcher's thread: a press either completes a capture or fires an action, never both.
void onEvent(AppContext& ctx, const platform::controller::Event& e) {
  // Filled under the lock and acted on after it, so neither the reply nor the action runs with the
  // mutex held.
  std::optional<PendingCapture> done;
  std::optional<Result<overlay::ButtonBinding>> captured;
  std::optional<overlay::KeyAction> fired;
  {
    std::lock_guard lock(controllerMutex);
    // The matcher is fed during a capture too, so it misses no event; its match is then dropped,
    // and a press meant as a new binding does not also fire an old one.
    std::optional<overlay::KeyAction> matched = matcher.onEvent(e);
    if (capture) {
      // No value yet means that the capture goes on; a value ends it, be it a binding or an error.
      captured = capture->rules.onEvent(e);
      if (captured) {
        done = std::move(capture);
        // A moved-from optional still counts as filled, so without the reset the next event would
        // go to a capture already answered.
        capture.reset();
      }
    } else {
      fired = matched;
    }
  }
  if (done) finishCapture(ctx, std::move(*done), std::move(*captured));
  if (fired) runDesktopAction(ctx, *fired);
}

// An "action" of null asks to cancel, while a missing one is an error. On a cancel the returned
// action is only a filler, so the caller must look at `cancel` first.
Result<overlay::KeyAction> captureAction(std::string_view body, bool& cancel) {
  Result<boost::json::value> parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return Error{"not a JSON object"};
  const boost::json::value* action = parsed->get_object().if_contains("action");
  cancel = action != nullptr && action->is_null();
  if (cancel) return overlay::kShowHide;
  if (action == nullptr || !action->is_string()) return Error{"action: not a string"};
  std::optional<overlay::KeyAction> named = overlay::actionNamed(std::string_view(action->get_string()));
  if (!named) return Error{"action: no action \"" + std::string(action->get_string()) + "\""};
  return *named;
}

void handleCapture(AppContext& ctx, const net::Request& req, net::Reply reply) {
  if (req.method() != net::http::verb::post) {
    net::Response res = net::textResponse(req, net::http::status::method_not_allowed, "method not allowed");
    res.set(net::http::field::allow, "POST");
    return reply(std::move(res));
  }
  // Refused before the body is read, so another site's page cannot start or end a capture.
  if (net::isCrossSite(req)) return reply(net::textResponse(req, net::http::status::forbidden, "forbidden"));
  bool cancel = false;
  Result<overlay::KeyAction> action = captureAction(req.body(), cancel);
  if (!action) return reply(net::textResponse(req, net::http::status::bad_request, action.error().text));
  std::optional<PendingCapture> replaced;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(controllerMutex);
    // A cancel is let through without a watcher, as it needs no controller.
    if (!cancel && watcher == nullptr)
      return reply(net::textResponse(req, net::http::status::conflict, "controller: none can be read: " + watchProblem));
    // One capture waits at a time and the newest wins: the page before it is told of the conflict
    // once the lock is released. A cancel takes this same path.
    replaced = std::move(capture);
    capture.reset();
    if (!cancel) {
      id = ++captures;
      capture = PendingCapture{*action, {}, req, std::move(reply), id};
    }
  }
  if (replaced) answer(*replaced, net::http::status::conflict, "controller: capture cancelled");
  // `reply` is still usable here, because it is moved away only when a capture starts.
  if (cancel) return reply(net::makeResponse(req, net::http::status::ok, "application/json", desktopBody()));
  auto timer = std::make_shared<boost::asio::steady_timer>(ctx.ioc, kCaptureWait);
  // The handler holds the timer's shared pointer, which keeps the timer alive; destroying it would
  // cancel the wait.
  timer->async_wait([timer, id](boost::system::error_code ec) {
    if (ec) return;
    std::optional<PendingCapture> expired;
    {
      std::lock_guard lock(controllerMutex);
      // The timer is not stopped when its capture ends early, so it must check the id. If capture
      // 1 ends after 5 s and capture 2 starts at 10 s, timer 1 runs out at 30 s, sees id 2 and
      // leaves it alone until 40 s.
      if (!capture || capture->id != id) return;
      expired = std::move(capture);
      capture.reset();
    }
    answer(*expired, net::http::status::request_timeout, "controller: no button was pressed");
  });
}

}  // namespace

// Without --input-dir the paths stay at their defaults. With "/tmp/pads" they become
// "/tmp/pads/dev" and "/tmp/pads/sys".
platform::controller::Paths controllerPaths(const Options& options) {
  if (options.inputDir.empty()) return {};
  return {options.inputDir + "/dev", options.inputDir + "/sys"};
}

// Takes controllerMutex, so it must not be called by code that already holds it.
void setControllerBindings(const overlay::ButtonBindings& bindings) {
  std::lock_guard lock(controllerMutex);
  matcher.setBindings(bindings);
}

// Devices, capture and problem are gathered under one lock, so they belong to the same moment.
ControllerView controllerView() {
  ControllerView view;
  std::lock_guard lock(controllerMutex);
  if (watcher != nullptr) view.devices = watcher->devices();
  if (capture) view.capturing = capture->action;
  view.problem = watchProblem;
  return view;
}

void startControllers(AppContext& ctx) {
  auto* w = new platform::controller::Watcher();
  // The callback keeps a reference to ctx, which must therefore outlive the watcher's thread. It
  // may run before `watcher` is set below, so onEvent does not use that pointer.
  Result<void> started = w->start(controllerPaths(ctx.options),
                                  [&ctx](const platform::controller::Event& e) { onEvent(ctx, e); });
  std::lock_guard lock(controllerMutex);
  if (!started) {
    // Kept for later as well: a capture request is refused with this text.
    watchProblem = started.error().text;
    log::line(watchProblem + ": no wheel buttons");
    delete w;
    return;
  }
  watcher = w;
  for (const platform::controller::Device& d : watcher->devices())
    log::line("controller: " + d.id.name + (d.readable ? " is read" : " " + d.problem));
}

void addControllerRoutes(AppContext& ctx) {
  ctx.router.handle("/controller-capture", [&ctx](const net::Request& req, net::Reply reply) {
    handleCapture(ctx, req, std::move(reply));
  });
}

}  // namespace kov::app
