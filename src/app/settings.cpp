/*
 * Finds the settings file, reads it whole and turns its JSON into a Settings value that starts out
 * with the defaults. loadSettings picks the file and hands its text to parseSettings, which checks
 * member by member and stops at the first one that is wrong. The league server's address goes
 * through normaliseServerAddress, which the command line's override uses too, so both obey the
 * same rules.
 */
#include "app/settings.hpp"

#include <boost/json.hpp>
#include <filesystem>

#include "base/files.hpp"
#include "core/json.hpp"
#include "net/http_client.hpp"

namespace kov::app {
namespace {

namespace bj = boost::json;

struct Reader {
  // Held by reference: the name must outlive the Reader.
  const std::string& file;
  // `member` is the full path, such as leagues[1].name, so that the driver can find the entry in
  // the file.
  Error bad(const std::string& member, std::string_view what) const {
    return Error{"settings: " + file + ": member `" + member + "`: " + std::string(what)};
  }
  // A member that is there must be of its kind; null is not.
  Result<void> text(const bj::object& o, std::string_view key, const std::string& path, std::string& out) const {
    if (!json::readString(o, key, out, json::Null::Refused).ok()) return bad(path, "must be a string");
    return {};
  }
  Result<void> flag(const bj::object& o, std::string_view key, const std::string& path, bool& out) const {
    if (!json::readBool(o, key, out, json::Null::Refused).ok()) return bad(path, "must be true or false");
    return {};
  }
};

// Leaves the calling function with the error if there is one. The expression is evaluated once,
// and the loop makes the macro a single statement.
#define KOV_TRY(expr)               \
  do {                              \
    auto kov_r = (expr);            \
    if (!kov_r.ok()) return kov_r.error(); \
  } while (0)

}  // namespace

Result<std::string> normaliseServerAddress(std::string_view address) {
  std::string a(address);
  while (!a.empty() && a.back() == '/') a.pop_back();
  std::string_view rest;
  if (a.rfind("http://", 0) == 0) {
    rest = std::string_view(a).substr(7);
  } else if (a.rfind("https://", 0) == 0) {
    rest = std::string_view(a).substr(8);
  } else {
    return Error{"must begin with http:// or https://"};
  }
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos)
    return Error{"must be a scheme, host and port only"};
  // Read as every request and the relay will read it: a host, and a port when given, with
  // nothing left over (an unclosed IPv6 bracket, a port that is not a number).
  Result<net::Url> url = net::parseUrl(a);
  if (!url.ok()) return Error{"must be a scheme, host and port only: " + url.error().text};
  // An IPv6 host is compared in its bracketed form, as it stands in the address.
  const std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
  // The length and digit tests must come before stoi, which throws on text without a number or on
  // one too large for an int; five digits fit.
  const bool portValid = url->port.size() <= 5 && url->port.find_first_not_of("0123456789") == std::string::npos &&
                         std::stoi(url->port) > 0 && std::stoi(url->port) <= 65535;
  // Putting host and port together again must give the text that came in, with or without the
  // port. Anything the parser dropped shows up as a difference.
  if (!portValid || (rest != host && rest != host + ":" + url->port))
    return Error{"must be a scheme, host and port only"};
  return a;
}

Result<Settings> parseSettings(std::string_view text, const std::string& file) {
  boost::system::error_code ec;
  bj::value root = bj::parse(text, ec);
  if (ec) return Error{"settings: " + file + ": not valid JSON: " + ec.message()};
  if (!root.is_object()) return Error{"settings: " + file + ": must hold one JSON object"};
  const bj::object& o = root.get_object();
  Reader r{file};
  Settings s;
  s.sourceFile = file;

  KOV_TRY(r.text(o, "leagueServer", "leagueServer", s.leagueServer));
  // The default address is checked as well when the file names none, so the stored one is in
  // normalised form either way.
  auto server = normaliseServerAddress(s.leagueServer);
  if (!server.ok()) return r.bad("leagueServer", server.error().text);
  s.leagueServer = *server;
  KOV_TRY(r.text(o, "signupKey", "signupKey", s.signupKey));
  KOV_TRY(r.text(o, "testDriverName", "testDriverName", s.testDriverName));
  KOV_TRY(r.text(o, "partnerSetupsUrl", "partnerSetupsUrl", s.partnerSetupsUrl));
  std::string listen = "loopback";
  KOV_TRY(r.text(o, "listen", "listen", listen));
  if (listen != "loopback" && listen != "all") return r.bad("listen", "must be \"loopback\" or \"all\"");
  s.listenAll = listen == "all";

  if (const bj::value* leagues = json::lookup(o, "leagues")) {
    if (!leagues->is_array()) return r.bad("leagues", "must be an array");
    // A list in the file replaces the default league instead of adding to it; an empty array
    // leaves no league at all.
    s.leagues.clear();
    std::size_t i = 0;
    for (const bj::value& entry : leagues->get_array()) {
      std::string at = "leagues[" + std::to_string(i++) + "]";
      if (!entry.is_object()) return r.bad(at, "must be an object");
      const bj::object& e = entry.get_object();
      // Members left out keep the defaults of League, whose password is empty, not those of
      // defaultLeague().
      League l;
      KOV_TRY(r.text(e, "id", at + ".id", l.id));
      KOV_TRY(r.text(e, "name", at + ".name", l.name));
      KOV_TRY(r.text(e, "fullName", at + ".fullName", l.fullName));
      KOV_TRY(r.text(e, "password", at + ".password", l.password));
      KOV_TRY(r.flag(e, "signup", at + ".signup", l.signup));
      // Only an explicit "" ends here, since a missing id keeps its default.
      if (l.id.empty()) return r.bad(at + ".id", "must not be empty");
      if (const bj::value* addons = json::lookup(e, "addons")) {
        if (!addons->is_array()) return r.bad(at + ".addons", "must be an array of strings");
        l.addons.clear();
        for (const bj::value& a : addons->get_array()) {
          if (!a.is_string()) return r.bad(at + ".addons", "must be an array of strings");
          l.addons.emplace_back(a.get_string());
        }
      }
      s.leagues.push_back(std::move(l));
    }
  }
  return s;
}

Result<Settings> loadSettings(const std::string& explicitFile, const std::string& executableDir) {
  namespace fs = std::filesystem;
  std::string file = explicitFile;
  if (file.empty()) {
    // The working directory comes first, so a file there hides the one beside the program.
    for (fs::path candidate :
         {fs::path("kov_driver_settings.json"), files::utf8Path(executableDir) / "kov_driver_settings.json"}) {
      // With an error code, a place that cannot be examined counts as having no file instead of
      // throwing.
      std::error_code ec;
      if (fs::exists(candidate, ec)) {
        file = files::utf8Text(candidate);
        break;
      }
    }
    if (file.empty()) return Settings{};
  }
  std::error_code dirEc;
  // A missing file is no folder, so it goes on to the read and fails there with the reason.
  if (fs::is_directory(files::utf8Path(file), dirEc)) return Error{"settings: " + file + ": cannot be read: is a folder"};
  Result<std::string> text = files::readWhole(files::utf8Path(file));
  if (!text.ok()) return Error{"settings: " + file + ": cannot be read: " + text.error().text};
  return parseSettings(*text, file);
}

}  // namespace kov::app
