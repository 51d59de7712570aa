// The runs store in the real binary: runs posted by several pages at once all reach the file,
// which is replaced whole on every save; a refused body changes nothing; the next start lists
// them again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <thread>

#include "support/app.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

class RunsServer : public OnEachHost {};
KOV_ON_EACH_HOST(RunsServer);

std::vector<std::int64_t> runNumbers(const std::string& json) {
  std::vector<std::int64_t> out;
  const boost::json::value runs = boost::json::parse(json);
  for (const boost::json::value& v : runs.as_array()) out.push_back(v.at("run").as_int64());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_P(RunsServer, PostsAtOnceAllReachTheFileAndTheNextStartListsThem) {
  TempDir dir;
  const unsigned short port = freePort();
  const auto file = dir.path() / "kov_driver_runs.json";
  const std::vector<std::int64_t> all = {0, 1, 2, 3, 4, 5, 6, 7};
  std::string saved;
  {
    App app(onHost(host()), dir, port);
    EXPECT_EQ(app.get("/runs").body, "[]\n");
    std::atomic<int> ok{0};
    std::vector<std::thread> pages;
    for (std::int64_t run : all)
      pages.emplace_back([&, run] {
        HttpResult r = httpRequest(port, http::verb::post, "/runs", R"({"data":{"run":)" + std::to_string(run) + "}}",
                                   {{"Content-Type", "application/json"}});
        if (r.status == 200) ++ok;
      });
    for (auto& t : pages) t.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(runNumbers(app.get("/runs").body), all);
    saved = readFile(file);
    EXPECT_EQ(runNumbers(saved), all) << saved;
    EXPECT_EQ(saved.rfind("[\n  {\n    \"run\": ", 0), 0u) << saved;  // two-blank indentation, bare line ends
    EXPECT_EQ(saved.find('\r'), std::string::npos);

    HttpResult bad = httpRequest(port, http::verb::post, "/runs", "{\"run\":", {{"Content-Type", "application/json"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(readFile(file), saved);
    app.process().kill();
    app.process().waitExit(5s);
  }
  std::filesystem::remove(dir.path() / "kov_driver_control.log");  // the next start's own lines only
  App again(onHost(host()), dir, port);
  EXPECT_EQ(runNumbers(again.get("/runs").body), all);
  EXPECT_EQ(readFile(file), saved);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().find(".tmp") != std::string::npos) left.push_back(entry.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace kov::test
