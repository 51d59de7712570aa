/*
 * Sends sign-ups and class changes to the league server and turns each outcome into a JSON
 * message. SignupTasks hands the page's message to the pool; there submitSignupNow or
 * changeClassNow picks out what it needs, builds the request, reads the answer through send and
 * returns the text to broadcast. Errors from building or sending a request pass through withoutKey
 * before they are logged or returned.
 */
#include "league/signup.hpp"

#include <boost/json/value.hpp>

#include "core/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "league/raw_json.hpp"
#include "net/http_client.hpp"

namespace kov::league {
namespace {

// A header value may not carry line breaks or other control characters.
bool headerSafe(std::string_view value) {
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, pass; as negative chars they
  // would count as below 0x20.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

Result<net::ClientRequest> buildRequest(const LeagueServer& server, std::string_view path, std::string body) {
  // The error names the problem without quoting the key, since its text ends up in a message to
  // the pages.
  if (!headerSafe(server.signupKey)) return Error{"signup: the sign-up key holds characters a header cannot carry"};
  net::ClientRequest req;
  req.method = "POST";
  req.url = server.base + std::string(path);
  // Parsed only as a check: a malformed base fails here, before anything is sent, and the parsed
  // parts are dropped.
  if (auto url = net::parseUrl(req.url); !url.ok()) return url.error();
  req.headers["Content-Type"] = "application/json";
  req.headers["X-KOV-Signup-Key"] = server.signupKey;
  req.body = std::move(body);
  req.timeout = server.timeout;
  return req;
}

// The server's answer as far as it is read: the status and, unless it is 200, at most the
// first `bodyLimit` bytes of the body. The rest is never read.
struct Answer {
  int status = 0;
  std::string body;
};
// Callers learn the outcome from `status`: a Result that is ok means only that an answer came,
// whatever its code.
Result<Answer> send(const net::ClientRequest& request, std::size_t bodyLimit) {
  Answer answer;
  net::StreamHandlers handlers;
  handlers.onHead = [&](const net::StreamHead& head) -> Result<net::StreamStep> {
    answer.status = head.status;
    // The condition covers both tests before the `?`: a 200 needs no body, and a limit of 0 asks
    // for the status alone.
    return head.status == 200 || bodyLimit == 0 ? net::StreamStep::Stop : net::StreamStep::Continue;
  };
  handlers.onData = [&](std::string_view piece) -> Result<net::StreamStep> {
    // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 2048
    // and 2000 bytes held, a piece of 100 adds 48 and the next line stops the stream.
    answer.body.append(piece.substr(0, bodyLimit - answer.body.size()));
    return answer.body.size() < bodyLimit ? net::StreamStep::Continue : net::StreamStep::Stop;
  };
  if (Result<void> sent = net::fetchStream(request, handlers); !sent.ok()) return sent.error();
  return answer;
}

// Removes the key from a text in the rare case a lower layer echoed it.
std::string withoutKey(std::string text, const std::string& key) {
  // An empty key would be found at every position and the loop would insert stars without end.
  if (key.empty()) return text;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) text.replace(at, key.size(), "***");
  return text;
}

}  // namespace

// Gives `{"data":{"ok":...,"reason":...,"rejected":...},"type":"signup_result"}`. In this file
// `rejected` is true only when the server answered with a 4xx status, which tells a refusal of the
// data from a failure on the way.
std::string signupResultMessage(bool ok, std::string_view reason, bool rejected) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("data").beginObject();
  w.member("ok", ok).member("reason", reason).member("rejected", rejected);
  w.endObject().member("type", "signup_result").endObject();
  return out;
}

std::string changeClassResultMessage(bool ok, std::string_view reason) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("data").beginObject();
  w.member("ok", ok).member("reason", reason);
  w.endObject().member("type", "change_class_result").endObject();
  return out;
}

std::string submitSignupNow(const LeagueServer& server, std::string_view message) {
  std::optional<std::string_view> data;
  // The raw text of `data` is forwarded as the request body without being rebuilt. A message that
  // is no object, or lacks `data`, is answered without contacting the server.
  if (auto members = rawjson::objectMembers(message)) data = rawjson::member(*members, "data");
  if (!data || data->empty()) return signupResultMessage(false, "Invalid sign-up data", false);

  auto request = buildRequest(server, "/signup", std::string(*data));
  if (!request.ok()) return signupResultMessage(false, withoutKey(request.error().text, server.signupKey), false);
  auto response = send(*request, kRejectionBodyLimit);
  if (!response.ok()) {
    log::line("signup: upload failed: " + withoutKey(response.error().text, server.signupKey));
    // The page gets a fixed text; the details stay in the log line above.
    return signupResultMessage(false, "Upload failed \u2014 check your connection", false);
  }
  if (response->status == 200) {
    log::line("signup: uploaded ok");
    return signupResultMessage(true, "", false);
  }
  const std::string& head = response->body;
  log::line("signup: relay rejected (" + std::to_string(response->status) + "): " + head);
  // A 4xx carries the server's own reason: a 422 with the body " name taken\n" is shown as "name
  // taken". Any other status, such as 500, gets the fixed text and is not marked rejected.
  if (response->status >= 400 && response->status <= 499) {
    std::string_view reason = text::trim(head);
    if (reason.empty()) reason = "Server rejected the sign-up";
    return signupResultMessage(false, reason, true);
  }
  return signupResultMessage(false, "Server rejected the sign-up", false);
}

std::string changeClassNow(const LeagueServer& server, RunsStore& runs, std::string_view message) {
  std::string name;
  {
    // `data` and `driver` point into `v`, so the name is copied out before this block ends. A
    // failed parse or a missing or non-string `driver` leaves it empty.
    Result<boost::json::value> v = json::parse(message);
    const boost::json::value* data = (v.ok() && v->is_object()) ? json::lookup(v->get_object(), "data") : nullptr;
    const boost::json::value* driver =
        (data != nullptr && data->is_object()) ? json::lookup(data->get_object(), "driver") : nullptr;
    if (driver != nullptr && driver->is_string()) name = std::string(driver->get_string());
  }
  // Clearing comes before the name check and the network call, so it is attempted even when the
  // server cannot be asked. A failure is only logged and the deletion on the server still goes
  // ahead.
  if (auto cleared = runs.clearRuns(); !cleared.ok())
    log::line("change_class: clear local runs failed: " + cleared.error().text);

  std::string trimmed(text::trim(name));
  if (trimmed.empty())
    return changeClassResultMessage(
        false, "Could not determine your driver name \u2014 local runs cleared, but the server still has them.");

  std::string body;
  json::Writer w(body);
  w.beginObject().member("driver", trimmed).endObject();
  auto request = buildRequest(server, "/signup/delete", std::move(body));
  if (!request.ok()) return changeClassResultMessage(false, withoutKey(request.error().text, server.signupKey));
  // Only the status matters here, so the limit of 0 stops at the response head.
  auto response = send(*request, 0);
  if (!response.ok()) {
    log::line("change_class: relay delete failed: " + withoutKey(response.error().text, server.signupKey));
    return changeClassResultMessage(false, "Could not reach the server to delete your runs");
  }
  if (response->status == 200) {
    log::line("change_class: cleared runs for " + quotedText(trimmed) + " (local + relay)");
    return changeClassResultMessage(true, "");
  }
  log::line("change_class: relay delete status " + std::to_string(response->status));
  return changeClassResultMessage(false, "Server error while deleting your runs");
}

void SignupTasks::submitSignup(std::string message) {
  // `self` keeps this object alive until the worker is done, so it must be owned by a shared_ptr;
  // otherwise shared_from_this throws. The hub and the runs store are plain references and must
  // outlive the task by other means.
  Result<void> started = pool_.submit([self = shared_from_this(), message] {
    self->hub_.broadcast(submitSignupNow(self->server_, message));
  });
  if (started.ok()) return;
  log::line("signup: not started: " + started.error().text);
  hub_.broadcast(signupResultMessage(false, started.error().text, false));
}

void SignupTasks::changeClass(std::string message) {
  Result<void> started = pool_.submit([self = shared_from_this(), message] {
    self->hub_.broadcast(changeClassNow(self->server_, self->runs_, message));
  });
  if (started.ok()) return;
  // Nothing was done, the local runs included.
  log::line("change_class: not started: " + started.error().text);
  hub_.broadcast(changeClassResultMessage(false, started.error().text));
}

namespace {

// Runes shown as escapes: controls, separators and format characters.
bool printable(char32_t r) {
  // Besides ASCII controls this takes in DEL, the C1 controls, the no-break space and the soft
  // hyphen. The ordinary space, 0x20, stays printable.
  if (r < 0x20 || (r >= 0x7f && r <= 0xa0) || r == 0xad) return false;
  // Includes zero-width characters and the direction marks, such as U+202E, which could reorder
  // how a log line is displayed.
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f) || (r >= 0x205f && r <= 0x2064))
    return false;
  if (r == 0x3000 || r == 0xfeff || (r >= 0xfff9 && r <= 0xfffb) || (r >= 0xe000 && r <= 0xf8ff)) return false;
  return true;
}

}  // namespace

std::string quotedText(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t r = 0;
    std::size_t len = text::decodeUtf8(s, i, r);
    // A length of 0 means the bytes here do not decode. One byte is written as hex, 0xff as
    // `\xff`, and skipped, so the loop always moves on.
    if (len == 0) {
      unsigned char c = static_cast<unsigned char>(s[i++]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (printable(r)) {
      // Copies the original bytes, so a multi-byte character stays as it came.
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          // What is left below 0x80 are controls without a short form: 0x1b becomes `\x1b`.
          if (r < 0x80) {
            out += "\\x";
            out += hex[r >> 4];
            out += hex[r & 15];
          } else {
            bool big = r > 0xffff;
            out += big ? "\\U" : "\\u";
            for (int shift = big ? 28 : 12; shift >= 0; shift -= 4) out += hex[(r >> shift) & 15];
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace kov::league
