// The local runs store and its route: file form, unwrapping, errors, concurrency, failed writes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <future>
#include <thread>

#include "base/log.hpp"
#include "league/runs_store.hpp"
#include "support/process.hpp"

namespace kov::league {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;
namespace http = net::http;

// Builds a request as the server would have parsed it. prepare_payload derives Content-Length from
// the body, so it has to come after the body is set. The host matters to the cross-site test,
// which sends an Origin naming the same address and port.
net::Request request(http::verb method, std::string body = {}, std::map<std::string, std::string> headers = {}) {
  net::Request req{method, "/runs", 11};
  req.set(http::field::host, "127.0.0.1:19822");
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

// A store over a fresh directory for each test. The order of the members counts: store takes its
// path from dir, so dir is built first and destroyed last.
struct Store {
  TempDir dir;
  RunsStore store{dir.path() / kRunsFileName};
  std::string file() const { return readFile(dir.path() / kRunsFileName); }
  bool exists() const { return std::filesystem::exists(dir.path() / kRunsFileName); }
  // Calls the handler directly and returns its reply, without going through runsRoute, whose
  // cross-site refusal and hand-over to the store's thread have tests of their own.
  net::Response call(http::verb method, std::string body = {}) { return handleRuns(store, request(method, std::move(body))); }
};

TEST(RunsFile, WritesTwoBlankIndentationWithoutFinalLineEnd) {
  struct Case {
    std::vector<std::string> runs;
    std::string file;
  };
  // Each run goes in as JSON text, not as a parsed value. Empty containers stay on one line, and
  // the last case puts brackets, commas, colons and an escaped quote inside a key, where they must
  // not be taken for structure.
  const Case cases[] = {
      {{}, "[]"},
      {{"1"}, "[\n  1\n]"},
      {{R"({"a":1,"b":[1,{"c":"x"}],"e":{},"f":[]})", R"("s")"},
       "[\n  {\n    \"a\": 1,\n    \"b\": [\n      1,\n      {\n        \"c\": \"x\"\n      }\n    ],\n"
       "    \"e\": {},\n    \"f\": []\n  },\n  \"s\"\n]"},
      {{R"({"k:,{[":"a\"]},"})"}, "[\n  {\n    \"k:,{[\": \"a\\\"]},\"\n  }\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeRunsFile(c.runs), c.file) << c.file;
}

TEST(RunsRoute, MissingFileListsEmptyAndFirstPostCreatesIt) {
  Store s;
  net::Response get = s.call(http::verb::get);
  EXPECT_EQ(get.result_int(), 200);
  EXPECT_EQ(get[http::field::content_type], "application/json");
  EXPECT_EQ(get.body(), "[]\n");
  // Listing alone must not create the file; only the post below does.
  EXPECT_FALSE(s.exists());

  net::Response post = s.call(http::verb::post, R"( {"lap": 1.50, "note": "<b>&"} )");
  EXPECT_EQ(post.result_int(), 200);
  EXPECT_EQ(post[http::field::content_type], "application/json");
  // Numbers keep their spelling; <, > and & are escaped in the reply and in the file.
  EXPECT_EQ(post.body(), "[{\"lap\":1.50,\"note\":\"\\u003cb\\u003e\\u0026\"}]\n");
  EXPECT_EQ(s.file(), "[\n  {\n    \"lap\": 1.50,\n    \"note\": \"\\u003cb\\u003e\\u0026\"\n  }\n]");
  EXPECT_EQ(std::filesystem::status(s.dir.path() / kRunsFileName).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

TEST(RunsRoute, UnwrapsDataExactlyThenRegardlessOfCase) {
  struct Case {
    const char* body;
    const char* stored;
  };
  const Case cases[] = {
      {R"({"lap":1})", R"({"lap":1})"},                                 // no data: the whole object
      {R"({"data":{"lap":2},"x":1})", R"({"lap":2})"},                  // data unwrapped
      {R"({"Data":{"lap":3}})", R"({"lap":3})"},                        // regardless of case
      {R"({"DATA":{"lap":4},"data":{"lap":5}})", R"({"lap":5})"},       // the exact name first
      {R"({"data":[1, 2]})", "[1,2]"},                                  // any JSON value
      {R"([{"data":1}])", R"([{"data":1}])"},                           // not an object: as it is
  };
  for (const auto& c : cases) {
    // A new store for each case, so that the reply holds exactly the one run under test.
    Store s;
    net::Response r = s.call(http::verb::post, c.body);
    EXPECT_EQ(r.result_int(), 200) << c.body;
    EXPECT_EQ(r.body(), std::string("[") + c.stored + "]\n") << c.body;
  }
}

TEST(RunsRoute, BadBodiesAreRefusedAndTheFileStaysAsItWas) {
  Store s;
  ASSERT_EQ(s.call(http::verb::post, R"({"lap":1})").result_int(), 200);
  const std::string before = s.file();
  // Four bytes over the limit: two before the letters and two after. Cut at the limit, the text
  // loses its closing quote and bracket, so it is refused as invalid JSON.
  std::string tooBig = "[\"" + std::string(kRunsBodyLimit, 'a') + "\"]";  // valid, but cut at 4 MiB
  // The second body is a valid object followed by another value, which must not be accepted for
  // its first half.
  for (const std::string& body : {std::string("not json"), std::string("{\"lap\":1} {}"), std::string(), tooBig}) {
    net::Response r = s.call(http::verb::post, body);
    EXPECT_EQ(r.result_int(), 400) << body.substr(0, 20);
    EXPECT_EQ(r.body(), "invalid json\n");
    EXPECT_EQ(r[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(r["X-Content-Type-Options"], "nosniff");
  }
  EXPECT_EQ(s.file(), before);
}

TEST(RunsRoute, OtherMethodsListAndChangeNothing) {
  Store s;
  ASSERT_EQ(s.call(http::verb::post, "1").result_int(), 200);
  for (http::verb m : {http::verb::delete_, http::verb::put, http::verb::patch, http::verb::get}) {
    // The body 2 is valid JSON, so a method wrongly treated as a post would show up as [1,2].
    net::Response r = s.call(m, "2");
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r.body(), "[1]\n");
  }
  EXPECT_EQ(s.file(), "[\n  1\n]");
}

TEST(RunsRoute, AFileThatIsNotAnArrayReadsEmptyAndIsReplacedByTheNextRun) {
  // A valid object, plain text, null, an array cut short and an empty file: none is an array, so
  // each counts as no runs and the next post overwrites it.
  for (const char* content : {"{\"a\":1}", "garbage", "null", "[1,", ""}) {
    Store s;
    writeFile(s.dir.path() / kRunsFileName, content);
    EXPECT_EQ(s.call(http::verb::get).body(), "[]\n") << content;
    EXPECT_EQ(s.call(http::verb::post, "7").body(), "[7]\n") << content;
    EXPECT_EQ(s.file(), "[\n  7\n]");
  }
}

TEST(RunsRoute, CrossSitePostsAreRefusedButReadingIsNot) {
  Store s;
  net::Handler route = runsRoute(s.store);
  auto call = [&](http::verb m, std::map<std::string, std::string> headers) {
    // The reply may arrive on the store's thread, so the promise makes the caller wait for it.
    std::promise<net::Response> out;
    route(request(m, "1", std::move(headers)), [&](net::Response r) { out.set_value(std::move(r)); });
    return out.get_future().get().result_int();
  };
  EXPECT_EQ(call(http::verb::post, {{"Origin", "http://evil.example"}}), 403);
  EXPECT_EQ(call(http::verb::post, {{"Sec-Fetch-Site", "cross-site"}}), 403);
  EXPECT_FALSE(s.exists());
  EXPECT_EQ(call(http::verb::get, {{"Origin", "http://evil.example"}}), 200);
  // This origin equals the Host that request() sets, so the post counts as same-site.
  EXPECT_EQ(call(http::verb::post, {{"Origin", "http://127.0.0.1:19822"}}), 200);
  EXPECT_EQ(s.file(), "[\n  1\n]");
}

// The route hands the file work to the store's thread and returns: the caller (the network
// thread) never waits on the disk, and the answers come when the work is done, in order.
TEST(RunsRoute, FileWorkRunsOffTheCallersThreadInTheOrderOfTheRequests) {
  Store s;
  net::Handler route = runsRoute(s.store);
  std::promise<void> release;
  // Shared because the task captures it by copy, which a plain future does not allow.
  std::shared_future<void> released = release.get_future().share();
  s.store.post([released] { released.wait(); });  // a disk that does not answer yet

  // Guards answers, which the callbacks fill while this thread checks that it is still empty.
  std::mutex mu;
  std::vector<std::string> answers;
  std::promise<void> allAnswered;
  const std::pair<http::verb, const char*> requests[] = {
      {http::verb::post, "1"}, {http::verb::get, ""}, {http::verb::post, "2"}, {http::verb::get, ""}};
  for (const auto& [method, body] : requests)
    route(request(method, body), [&](net::Response r) {
      std::lock_guard lock(mu);
      answers.push_back(std::to_string(r.result_int()) + " " + r.body());
      // Fires once, on the fourth answer. Waiting for it keeps the locals captured by reference
      // alive until then, and lets answers be read without the lock afterwards.
      if (answers.size() == std::size(requests)) allAnswered.set_value();
    });
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(answers.empty());  // every call returned with its work still queued
  }
  EXPECT_FALSE(s.exists());

  release.set_value();
  allAnswered.get_future().wait();
  // The first get lists only run 1 although the second post was queued before any work began, so
  // requests are neither reordered nor merged.
  EXPECT_EQ(answers, (std::vector<std::string>{"200 [1]\n", "200 [1]\n", "200 [1,2]\n", "200 [1,2]\n"}));
  EXPECT_EQ(s.file(), "[\n  1,\n  2\n]");
}

TEST(RunsStore, ConcurrentAppendsKeepEveryRunAndEachReplyListsItsOwn) {
  Store s;
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> replies(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Distinct for every thread and step: thread 7 posts 700 to 709.
        std::string run = std::to_string(t * 100 + i);
        net::Response r = s.call(http::verb::post, run);
        ASSERT_EQ(r.result_int(), 200);
        // This run is the last in the list that answers it.
        ASSERT_EQ(r.body().substr(r.body().size() - run.size() - 2), run + "]\n");
      }
    });
  for (auto& t : threads) t.join();
  // 8 threads with 10 runs each make 80; two appends that read the same old list would lose one.
  EXPECT_EQ(s.store.loadRuns().size(), std::size_t{kThreads * kEach});
}

TEST(RunsStore, ClearWritesAnEmptyList) {
  Store s;
  ASSERT_TRUE(s.store.appendRun("{\"a\":1}").ok());
  ASSERT_TRUE(s.store.clearRuns().ok());
  // Clearing leaves a file with an empty array rather than removing it.
  EXPECT_EQ(s.file(), "[]");
  EXPECT_TRUE(s.store.loadRuns().empty());
}

// A write that stops midway (the file-size limit stands in for a full disk) fails the save
// and leaves the runs already stored whole.
TEST(RunsStore, AWriteThatFailsMidwayLeavesThePreviousFileWhole) {
  Store s;
  ASSERT_TRUE(s.store.appendRun("\"" + std::string(200, 'x') + "\"").ok());
  const std::string before = s.file();
  // A directory apart from the store's, because the last check allows nothing but the runs file
  // there.
  TempDir logDir;
  ASSERT_TRUE(log::open((logDir.path() / "log").string(), log::OpenMode::Truncate));

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process; ignored, it lets the write past the limit return an
  // error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // The stored file has 208 bytes, so the limit is 224, while the new list needs 314 and cannot
  // fit. Only the soft limit is lowered, since an unprivileged process could not raise the hard
  // one again. It holds for the whole process, including log lines written meanwhile.
  small.rlim_cur = before.size() + 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  net::Response r = s.call(http::verb::post, "\"" + std::string(100, 'y') + "\"");
  // Restored before any check can leave the test, and before the signal handler, so that no write
  // meets the small limit with the default action back in place.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(r.result_int(), 500);
  EXPECT_EQ(r.body(), "save failed\n");
  EXPECT_EQ(r["X-Content-Type-Options"], "nosniff");
  // The log names the step that failed, while the reply says only that the save did.
  EXPECT_NE(readFile(logDir.path() / "log").find("runs: save failed: runs: write "), std::string::npos);
  EXPECT_EQ(s.file(), before);
  for (const auto& entry : std::filesystem::directory_iterator(s.dir.path()))
    EXPECT_EQ(entry.path().filename(), kRunsFileName) << "a temporary file was left behind";
}

}  // namespace
}  // namespace kov::league
