#include "update/check.hpp"

#include <boost/json.hpp>
#include <charconv>

#include "core/json.hpp"
#include "net/http_client.hpp"

namespace kov::update {

namespace bj = boost::json;

namespace {

constexpr std::size_t kManifestLimit = 1u << 20;
constexpr auto kCheckTimeout = std::chrono::seconds(4);

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A manifest member that is absent or null keeps its zero value; a member of the wrong type
// fails the decoding, as a typed decoder would.
Result<void> readInteger(const bj::object& o, std::string_view name, std::int64_t& out) {
  const bj::value* v = json::lookup(o, name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_int64()) {
    out = v->as_int64();
    return {};
  }
  if (v->is_uint64()) return Error{"member " + std::string(name) + ": number out of range"};
  return Error{"member " + std::string(name) + ": not an integer"};
}

Result<void> readString(const bj::object& o, std::string_view name, std::string& out) {
  const bj::value* v = json::lookup(o, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return Error{"member " + std::string(name) + ": not a string"};
  out = std::string(v->as_string());
  return {};
}

Result<void> readBool(const bj::object& o, std::string_view name, bool& out) {
  const bj::value* v = json::lookup(o, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_bool()) return Error{"member " + std::string(name) + ": not a boolean"};
  out = v->as_bool();
  return {};
}

}  // namespace

std::int64_t AtoiSafe(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return 0;  // "+-5" is no number
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string trimBase(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string manifestUrl(const Config& cfg) { return trimBase(cfg.Base) + "/update/" + cfg.App + "/latest.json"; }

std::string downloadUrl(const Config& cfg, const Manifest& m) {
  return trimBase(cfg.Base) + "/update/" + cfg.App + "/" + m.file;
}

Result<Manifest> decodeManifest(std::string_view body) {
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  boost::system::error_code ec;
  bj::value doc = bj::parse(body, ec);
  if (ec) return wrapError("update check: decode manifest", ec.message());
  Manifest m;
  if (doc.is_null()) return m;
  if (!doc.is_object()) return Error{"update check: decode manifest: not an object"};
  const bj::object& o = doc.as_object();
  for (Result<void> r : {readInteger(o, "build", m.build), readString(o, "version", m.version),
                         readString(o, "file", m.file), readString(o, "sha256", m.sha256),
                         readInteger(o, "size", m.size), readString(o, "notes", m.notes),
                         readString(o, "date", m.date), readBool(o, "force", m.force)}) {
    if (!r.ok()) return wrapError("update check: decode manifest", r.error().text);
  }
  return m;
}

Result<CheckResult> Check(const Config& cfg) {
  net::StreamRequest request;
  request.url = manifestUrl(cfg);
  request.timeout = kCheckTimeout;
  request.idleTimeout = kCheckTimeout;
  std::string body;
  net::StreamHandlers handlers;
  handlers.onHead = [](const net::StreamHead& head) -> Result<net::StreamStep> {
    if (head.status != 200) return Error{"update check: status " + std::to_string(head.status)};
    return net::StreamStep::Continue;
  };
  // A longer body is cut at the limit, not refused; what is left must still decode.
  handlers.onData = [&body](std::string_view piece) -> Result<net::StreamStep> {
    body.append(piece.substr(0, kManifestLimit - body.size()));
    return body.size() < kManifestLimit ? net::StreamStep::Continue : net::StreamStep::Stop;
  };
  if (Result<void> fetched = net::fetchStream(request, handlers); !fetched.ok()) return fetched.error();

  auto manifest = decodeManifest(body);
  if (!manifest.ok()) return manifest.error();
  if (manifest->file.empty()) return Error{"update check: manifest missing file"};
  if (manifest->sha256.empty()) return Error{"update check: manifest missing sha256"};
  CheckResult out;
  out.available = manifest->force || cfg.CurrentBuild < manifest->build;
  out.manifest = std::move(*manifest);
  return out;
}

}  // namespace kov::update
