// The pieces the diagnostics stand on: the broadcast counters' reading of a message's type, the
// log's ring of recent lines and the block watch's live or frozen verdict.
#include <gtest/gtest.h>

#include <memory>

#include "base/log.hpp"
#include "core/message_counts.hpp"
#include "game/block_watch.hpp"

namespace kov {
namespace {

TEST(MessageCounts, TypeIsTheEnvelopesOwnNeverOneInsideThePayload) {
  struct Case {
    const char* message;
    const char* type;
  };
  const Case cases[] = {
      {R"({"data":{"speed":1},"type":"hud_telemetry"})", "hud_telemetry"},
      {R"({"type":"flag","data":{"flag":"sc"}})", "flag"},
      {R"(  {"type":"penalty","data":{}}  )", "penalty"},
      {R"({"data":{"type":"flag"},"other":1})", ""},             // only the payload has one
      {R"({"data":{"x":{"type":"flag"}},"z":"y"})", ""},
      {R"({"data":{"a":",\"type\":\"flag\""},"z":1})", ""},      // a lookalike inside a string
      {R"({"data":{},"type":"fl\"ag"})", ""},                     // escapes are not read
      {"leave_session", ""},
      {"", ""},
      {R"({"data":{},"type":"flag")", ""},                        // not closed
  };
  for (const Case& c : cases) EXPECT_EQ(core::MessageCounts::typeOf(c.message), c.type) << c.message;

  core::MessageCounts counts;
  counts.count(R"({"data":{},"type":"state"})");
  counts.count(R"({"data":{},"type":"state"})");
  counts.count(R"({"type":"something_new","data":{}})");
  counts.count("not json");
  for (const auto& [type, n] : counts.totals()) {
    if (type == "state") EXPECT_EQ(n, 2u);
    else if (type == "other") EXPECT_EQ(n, 2u);
    else EXPECT_EQ(n, 0u) << type;
  }
}

TEST(Log, RecentKeepsTheLastFiftyLinesInOrderWithoutLineEnds) {
  ASSERT_TRUE(log::open("/dev/null", log::OpenMode::Append));
  for (int i = 1; i <= 60; ++i) log::line("ring line " + std::to_string(i) + (i == 60 ? "\n" : ""));
  std::vector<std::string> lines = log::recent();
  ASSERT_EQ(lines.size(), log::kRecentLines);
  EXPECT_NE(lines.front().find("ring line 11"), std::string::npos) << lines.front();
  EXPECT_TRUE(lines.back().ends_with(" ring line 60")) << lines.back();
  for (const std::string& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos);
}

TEST(BlockWatch, LiveWhileEitherClockMovesFrozenTwoSecondsAfter) {
  constexpr std::int64_t s = 1'000'000'000;
  auto block = std::make_unique<game::LMUObjectOut>();
  game::BlockWatch watch;
  EXPECT_FALSE(watch.status().live(10 * s));
  EXPECT_EQ(watch.status().frozenSinceNs(), 0);

  watch.opened(324820, 10 * s);
  block->Scoring.ScoringInfo.CurrentET = 5;
  watch.sample(*block, 10 * s);  // a first look proves nothing
  EXPECT_FALSE(watch.status().live(10 * s));
  EXPECT_EQ(watch.status().frozenSinceNs(), 10 * s);

  block->Telemetry.PlayerVehicleIdx = 3;
  block->Telemetry.TelemInfo[3].ElapsedTime = 5.02;  // the player's telemetry clock alone
  watch.sample(*block, 11 * s);
  EXPECT_TRUE(watch.status().live(12 * s));
  EXPECT_TRUE(watch.status().live(13 * s));
  watch.sample(*block, 13 * s);  // standing still
  EXPECT_FALSE(watch.status().live(13 * s + 1));
  EXPECT_EQ(watch.status().frozenSinceNs(), 11 * s);

  block->Telemetry.PlayerVehicleIdx = 200;  // out of range: the first car's clock is read
  block->Telemetry.TelemInfo[0].ElapsedTime = 1;
  watch.sample(*block, 14 * s);
  EXPECT_TRUE(watch.status().live(14 * s));

  watch.failed("shared memory: block shorter than the layout");
  EXPECT_EQ(watch.status().error, "shared memory: block shorter than the layout");
  watch.opened(324820, 20 * s);  // a new open clears the error and starts over
  EXPECT_EQ(watch.status().error, "");
  watch.sample(*block, 20 * s);
  EXPECT_FALSE(watch.status().live(20 * s));
}

}  // namespace
}  // namespace kov
