/*
 * Builds the manifest and download addresses, fetches a channel's manifest and decides whether
 * this build should take what it offers. Check drives the work: its stream handlers gather the
 * body, decodeManifest turns that into a Manifest, and the build numbers settle availability. Each
 * call works on its own local data, and failures go back to the caller as Result errors.
 */
#include "update/check.hpp"

#include <boost/json.hpp>
#include <charconv>

#include "base/text.hpp"
#include "core/json.hpp"
#include "net/http_client.hpp"

namespace kov::update {

namespace bj = boost::json;

namespace {

constexpr std::size_t kManifestLimit = 1u << 20;
constexpr auto kCheckTimeout = std::chrono::seconds(4);

}  // namespace

// std::from_chars takes a leading minus but no plus, so the plus is stripped by hand first. " +42
// " gives 42, while "12x" gives 0 because parsing stops before the end of the text.
std::int64_t AtoiSafe(std::string_view text) {
  text = text::trim(text);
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

std::string manifestUrl(const Config& cfg) { return trimBase(cfg.Base) + "/update/" + cfg.Channel + "/latest.json"; }

std::string downloadUrl(const Config& cfg, const Manifest& m) {
  return trimBase(cfg.Base) + "/update/" + cfg.Channel + "/" + m.file;
}

Result<Manifest> decodeManifest(std::string_view body) {
  // The JSON parser takes no byte-order mark, so a manifest saved with one would otherwise fail to
  // decode.
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  boost::system::error_code ec;
  bj::value doc = bj::parse(body, ec);
  if (ec) return wrapError("update check: decode manifest", ec.message());
  Manifest m;
  // A bare null decodes to an all-default manifest; Check then refuses it for its empty file name.
  if (doc.is_null()) return m;
  if (!doc.is_object()) return Error{"update check: decode manifest: not an object"};
  const bj::object& o = doc.as_object();
  // A member that is absent or null keeps its zero value; one of the wrong kind fails the
  // decoding, as a typed decoder would.
  const auto member = [](std::string_view name, Result<void> read) {
    return read.ok() ? read : wrapError("member " + std::string(name), read.error().text);
  };
  // All members are read while the list is built; the loop then reports the first failure in list
  // order.
  for (Result<void> r : {member("build", json::readInteger(o, "build", m.build)),
                         member("version", json::readString(o, "version", m.version)),
                         member("file", json::readString(o, "file", m.file)),
                         member("sha256", json::readString(o, "sha256", m.sha256)),
                         member("size", json::readInteger(o, "size", m.size)),
                         member("notes", json::readString(o, "notes", m.notes)),
                         member("date", json::readString(o, "date", m.date)),
                         member("force", json::readBool(o, "force", m.force))}) {
    if (!r.ok()) return wrapError("update check: decode manifest", r.error().text);
  }
  return m;
}

Result<CheckResult> Check(const Config& cfg) {
  net::ClientRequest request;
  request.url = manifestUrl(cfg);
  request.timeout = kCheckTimeout;
  std::string body;
  net::StreamHandlers handlers;
  handlers.onHead = [](const net::StreamHead& head) -> Result<net::StreamStep> {
    if (head.status != 200) return Error{"update check: status " + std::to_string(head.status)};
    return net::StreamStep::Continue;
  };
  // A longer body is cut at the limit, not refused; what is left must still decode.
  handlers.onData = [&body](std::string_view piece) -> Result<net::StreamStep> {
    // The append is capped, so the subtraction cannot wrap below zero. With 1,048,000 bytes held
    // and a piece of 1,000, only 576 are taken and the transfer stops.
    body.append(piece.substr(0, kManifestLimit - body.size()));
    return body.size() < kManifestLimit ? net::StreamStep::Continue : net::StreamStep::Stop;
  };
  if (Result<void> fetched = net::fetchStream(request, handlers); !fetched.ok()) return fetched.error();

  auto manifest = decodeManifest(body);
  if (!manifest.ok()) return manifest.error();
  if (manifest->file.empty()) return Error{"update check: manifest missing file"};
  if (manifest->sha256.empty()) return Error{"update check: manifest missing sha256"};
  CheckResult out;
  // Strictly newer: current 42 against manifest 42 is not available unless force is set, while 41
  // against 42 is.
  out.available = manifest->force || cfg.CurrentBuild < manifest->build;
  out.manifest = std::move(*manifest);
  return out;
}

}  // namespace kov::update
