// The game run as administrator: its block then refuses a program started without those rights,
// and opening it fails with "access denied". lmu-writer.exe stands in, its mapping given a
// security descriptor that lets no other program open it. The program must say what it is, not
// that the game is not running: in its log, its diagnostics and --doctor.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "support/app.hpp"
#include "support/wine.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRights = "the game runs with higher rights than KOV Driver Control: start both the same way";

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WineGameRights, ABlockThatRefusesUsIsReportedAsTheGamesHigherRights) {
  const std::string name = "kov-test-rights-" + std::to_string(freePort());
  TempDir writerDir;
  // "D:P": a protected, empty access list; only the writer's own handle reaches the block.
  auto writer = startUnderWine(windowsBinary("lmu-writer.exe"), {"--name", name, "--access", "D:P"}, writerDir.path());
  ASSERT_TRUE(eventually([&] { return writer->stdoutText().find("created the mapping") != std::string::npos; }, 60s))
      << writer->stdoutText() << writer->stderrText();

  AppOptions options;
  options.extraArgs = {"--shm-name", name, "--game-rest", "http://127.0.0.1:1"};
  App app(onHost(Host::Wine, options));
  ASSERT_TRUE(app.waitForLog(std::string("sm: not available: shared memory: open refused (") + kRights + "): "))
      << app.log();
  EXPECT_EQ(app.log().find("LMU not running"), std::string::npos) << app.log();

  const boost::json::object d = boost::json::parse(app.get("/diagnostics").body).as_object();
  const boost::json::object& block = d.at("block").as_object();
  EXPECT_FALSE(block.at("open").as_bool());
  EXPECT_FALSE(block.at("missing").as_bool());
  EXPECT_TRUE(block.at("refused").as_bool());
  EXPECT_EQ(block.at("hint"), kRights);
  const boost::json::object& check = d.at("checks").as_array().at(0).as_object();
  EXPECT_FALSE(check.at("ok").as_bool());
  EXPECT_EQ(std::string(check.at("text").as_string()), "the block " + name + " cannot be opened: " + kRights);
  EXPECT_NE(std::string(block.at("error").as_string()).find("shared memory: open refused ("), std::string::npos);

  // The retries every 5 s meet the same refusal: said once, not every time.
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(occurrences(app.log(), "sm: not available"), 1u) << app.log();

  TempDir doctorDir;
  auto doctor = startUnderWine(windowsBinary("kov_driver_control.exe"),
                               {"--doctor", "--shm-name", name, "--game-rest", "http://127.0.0.1:1",
                                "--league-server", "http://127.0.0.1:1"},
                               doctorDir.path());
  EXPECT_EQ(doctor->waitExit(60s), std::optional<int>(1));
  EXPECT_NE(doctor->stdoutText().find("\u2717 the block " + name + " cannot be opened: " + kRights),
            std::string::npos)
      << doctor->stdoutText();
}

}  // namespace
}  // namespace kov::test
