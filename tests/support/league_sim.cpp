/*
 * Starts league-sim as a child process and drives it over HTTP on the same port that it serves.
 * The control methods go through getJson or postJson, which turn a status other than 200 into an
 * exception and parse the rest, so a failed command ends the test instead of passing as an empty
 * result. The simulator holds the state; this class keeps just the port, the key and the process.
 */
#include "support/league_sim.hpp"

#include <boost/json.hpp>
#include <stdexcept>

namespace kov::test {

namespace bj = boost::json;

namespace {

bj::value getJson(unsigned short port, const std::string& target) {
  HttpResult r = httpRequest(port, http::verb::get, target);
  if (r.status != 200) throw std::runtime_error("league-sim " + target + ": status " + std::to_string(r.status));
  return bj::parse(r.body);
}

bj::value postJson(unsigned short port, const std::string& target, const std::string& body) {
  HttpResult r = httpRequest(port, http::verb::post, target, body);
  if (r.status != 200) throw std::runtime_error("league-sim " + target + ": status " + std::to_string(r.status));
  return bj::parse(r.body);
}

}  // namespace

// Build 7 gives "build":7 and "version":"build-7". The file name and hash go in unescaped, so they
// must hold no quotes or backslashes.
std::string updateManifest(int build, const std::string& file, const std::string& sha, std::uintmax_t size) {
  return R"({"build":)" + std::to_string(build) + R"(,"version":"build-)" + std::to_string(build) + R"(","file":")" +
         file + R"(","sha256":")" + sha + R"(","size":)" + std::to_string(size) + "}";
}

// A given port lets a test bring the server back at the address its drivers already know.
LeagueSim::LeagueSim(LeagueSimOptions options)
    : port_(options.port != 0 ? options.port : freePort()), signupKey_(options.signupKey) {
  std::vector<std::string> args = {"--port", std::to_string(port_), "--signup-key", signupKey_};
  args.insert(args.end(), options.args.begin(), options.args.end());
  process_ = std::make_unique<Process>(binaryPath("league-sim"), args, dir_.path());
  // Waiting here means that a constructed simulator already accepts connections.
  if (!waitForPort(port_)) throw std::runtime_error("league-sim did not start: " + process_->stderrText());
}

int LeagueSim::send(const std::string& message, bool binary) {
  // The count is the "drivers" member of the answer; at and as_int64 throw if it is missing or not
  // a signed integer.
  return static_cast<int>(
      postJson(port_, binary ? "/control/send?binary=1" : "/control/send", message).at("drivers").as_int64());
}

std::vector<std::string> LeagueSim::received() {
  std::vector<std::string> out;
  const boost::json::value all = getJson(port_, "/control/received");  // outlives the loop
  for (const auto& m : all.as_array()) out.emplace_back(m.as_string());
  return out;
}

int LeagueSim::drivers() { return static_cast<int>(getJson(port_, "/control/drivers").at("drivers").as_int64()); }

bool LeagueSim::waitForDrivers(int count, std::chrono::milliseconds timeout) {
  // Waits for exactly this count, so 0 waits until everyone has left, and a higher number than
  // asked for does not satisfy it.
  return eventually([&] { return drivers() == count; }, timeout);
}

int LeagueSim::dropDrivers() { return static_cast<int>(postJson(port_, "/control/drop", "").at("dropped").as_int64()); }

void LeagueSim::answer(const std::string& path, int status, const std::string& body, int delayMs) {
  // The scripted body travels as a JSON string, so serialize escapes its quotes and even malformed
  // JSON can be served unchanged.
  bj::object o{{"status", status}, {"body", body}, {"delayMs", delayMs}};
  // The path enters the query as it stands, without percent-encoding.
  postJson(port_, "/control/answer?path=" + path, bj::serialize(o));
}

std::vector<SimRequest> LeagueSim::requests() {
  std::vector<SimRequest> out;
  const bj::value all = getJson(port_, "/control/requests");  // outlives the loop
  for (const auto& v : all.as_array()) {
    const bj::object& o = v.as_object();
    // Each field is copied into the result, which therefore does not depend on the parsed
    // document.
    out.push_back({std::string(o.at("path").as_string()), o.at("authorized").as_bool(),
                   std::string(o.at("contentType").as_string()), std::string(o.at("body").as_string())});
  }
  return out;
}

void LeagueSim::reset() { postJson(port_, "/control/reset", ""); }

}  // namespace kov::test
