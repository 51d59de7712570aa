// The self-update's pieces without a window: the build-number parse, the manifest check, the
// streamed download with its size and checksum rules, the progress reports, the swap of the
// executables in a temporary folder, and what the gate does not offer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "support/process.hpp"
#include "support/scripted_server.hpp"
#include "update/check.hpp"
#include "update/download.hpp"
#include "update/gate.hpp"
#include "update/install.hpp"

namespace kov::update {
namespace {

using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;
namespace fs = std::filesystem;

// A one-answer HTTP server on loopback: every connection gets `head` then `body`, sent in
// pieces of `pieceSize`; a stall stops sending after `stallAfter` body bytes and keeps the
// connection open until the server goes; `silent` accepts and never answers.
struct Script {
  std::string head = {};
  std::string body = {};
  std::size_t pieceSize = 1u << 20;
  std::optional<std::size_t> stallAfter = std::nullopt;
  bool silent = false;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(Script script)
      : script_(std::move(script)), server_([this](int fd, test::ScriptedServer& s) { answer(fd, s); }) {}
  std::string url(const std::string& path = "") const { return server_.url(path); }
  std::string target() {
    std::lock_guard lock(mu_);
    return target_;
  }

 private:
  void answer(int fd, test::ScriptedServer& server) {
    std::string request = test::readRequestHead(fd);
    if (request.find("\r\n\r\n") == std::string::npos) return;
    {
      std::lock_guard lock(mu_);
      auto first = request.find(' ');
      target_ = request.substr(first + 1, request.find(' ', first + 1) - first - 1);
    }
    if (script_.silent) return server.hold();
    if (!test::sendAll(fd, script_.head)) return;
    std::string_view body = script_.body;
    std::size_t limit = script_.stallAfter.value_or(body.size());
    for (std::size_t at = 0; at < limit; at += script_.pieceSize) {
      if (!test::sendAll(fd, body.substr(at, std::min(script_.pieceSize, limit - at)))) return;
    }
    if (script_.stallAfter) server.hold();
  }

  Script script_;
  std::mutex mu_;
  std::string target_;
  test::ScriptedServer server_;  // last, so it goes (and joins its threads) first
};

std::string okHead(std::string_view contentType, std::optional<std::size_t> length) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(contentType) + "\r\n";
  head += length ? "Content-Length: " + std::to_string(*length) + "\r\n" : "Connection: close\r\n";
  return head + "\r\n";
}

Script jsonAnswer(const std::string& body) { return {okHead("application/json", body.size()), body}; }

std::string sha256Hex(std::string_view data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), sum, &length, EVP_sha256(), nullptr);
  std::string out;
  char byte[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", sum[i]);
    out += byte;
  }
  return out;
}

// Bytes that are not one repeated value, so a misplaced piece changes the digest.
std::string payload(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return out;
}

Config configFor(const std::string& base, std::int64_t currentBuild = 34) {
  return Config{base, "driver", "http://localhost:19822/", "build-34", currentBuild, "driver"};
}

TEST(UpdateAtoiSafe, ReadsWholeNumbersAndGivesZeroForEverythingElse) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"34", 34},   {" 34 ", 34}, {"\t35\n", 35}, {"-7", -7}, {"+7", 7},   {"34a", 0},
      {"", 0},      {"   ", 0},   {"3 4", 0},     {"+-3", 0}, {"0x10", 0}, {"99999999999999999999", 0},
      {"1.0", 0},   {"-", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(AtoiSafe(text), want) << '"' << text << '"';
}

TEST(UpdateCheck, DecidesFromTheManifest) {
  const std::string sha = std::string(64, 'a');
  struct Case {
    std::string name;
    std::string body;
    std::int64_t current;
    std::string error;  // empty: the check succeeds
    bool available;
  };
  const std::string pad(1536u << 10, ' ');
  const std::vector<Case> cases = {
      {"same build", R"({"build":34,"file":"a","sha256":")" + sha + R"("})", 34, "", false},
      {"same build forced", R"({"build":34,"file":"a","sha256":")" + sha + R"(","force":true})", 34, "", true},
      {"older build", R"({"build":33,"file":"a","sha256":")" + sha + R"("})", 34, "", false},
      {"newer build", R"({"build":35,"file":"a","sha256":")" + sha + R"("})", 34, "", true},
      {"unparsed build number offers all", R"({"build":1,"file":"a","sha256":")" + sha + R"("})", AtoiSafe("34a"),
       "", true},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"build":35,"file":"a","sha256":")" + sha + R"("})", 34, "", true},
      {"names in any case", R"({"BUILD":35,"File":"a","Sha256":")" + sha + R"("})", 34, "", true},
      {"empty file", R"({"build":35,"file":"","sha256":")" + sha + R"("})", 34, "update check: manifest missing file",
       false},
      {"no sha256", R"({"build":35,"file":"a"})", 34, "update check: manifest missing sha256", false},
      {"empty sha256", R"({"build":35,"file":"a","sha256":""})", 34, "update check: manifest missing sha256", false},
      {"not json", "<html>", 34, "update check: decode manifest:", false},
      {"wrong type", R"({"build":"35","file":"a","sha256":")" + sha + R"("})", 34,
       "update check: decode manifest: member build", false},
      // Only the first MiB is read: padding after a whole manifest is cut away ...
      {"long tail cut", R"({"build":35,"file":"a","sha256":")" + sha + R"("})" + pad, 34, "", true},
      // ... but a manifest that does not fit is cut in half and cannot decode.
      {"oversized", R"({"build":35,"file":"a","sha256":")" + sha + R"(","notes":")" + std::string(pad.size(), 'x') +
                        R"("})",
       34, "update check: decode manifest:", false},
  };
  for (const auto& c : cases) {
    ScriptedServer server(jsonAnswer(c.body));
    Result<CheckResult> r = Check(configFor(server.url(), c.current));
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text;
      EXPECT_EQ(r->available, c.available) << c.name;
      EXPECT_EQ(r->manifest.file, "a") << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().text.rfind(c.error, 0), 0u) << c.name << ": " << r.error().text;
    }
  }
}

TEST(UpdateCheck, AsksTheChannelPathAndFailsOnStatusAndTransport) {
  ScriptedServer notFound({"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", ""});
  Result<CheckResult> r = Check(configFor(notFound.url("//")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "update check: status 404");
  EXPECT_EQ(notFound.target(), "/update/driver/latest.json");

  // Nothing listens on a port just released.
  std::string closedBase;
  {
    ScriptedServer gone(jsonAnswer("{}"));
    closedBase = gone.url();
  }
  Result<CheckResult> refused = Check(configFor(closedBase));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text.find("connection refused"), std::string::npos) << refused.error().text;
}

TEST(UpdateCheck, AServerThatNeverAnswersIsGivenUpAfterFourSeconds) {
  ScriptedServer silent(Script{.silent = true});
  auto start = std::chrono::steady_clock::now();
  Result<CheckResult> r = Check(configFor(silent.url()));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("timeout"), std::string::npos) << r.error().text;
  EXPECT_GE(took, 3500ms);
  EXPECT_LT(took, 8s);
}

// What one download reported and left behind.
struct Fetched {
  Result<void> result;
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  std::string file;
};

Fetched fetchFrom(const Script& script, const Manifest& m, DownloadOptions options = {}) {
  TempDir dir;
  ScriptedServer server(script);
  Fetched out{Result<void>{}, {}, {}};
  const std::string dest = (dir.path() / "app.new").string();
  out.result = download(server.url("/update/driver/" + m.file), dest, m,
                        [&](std::int64_t count, std::int64_t total) { out.reports.emplace_back(count, total); },
                        options);
  if (fs::exists(dest)) {
    out.file = readFile(dest);
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  }
  return out;
}

Manifest manifestFor(const std::string& body, std::int64_t size) {
  Manifest m;
  m.build = 35;
  m.file = "kov_driver_control";
  m.sha256 = sha256Hex(body);
  m.size = size;
  return m;
}

TEST(UpdateDownload, TotalComesFromTheManifestElseTheContentLengthElseUnknown) {
  const std::string body = payload(200'000);
  struct Case {
    std::string name;
    std::optional<std::size_t> contentLength;
    std::int64_t manifestSize;
    std::int64_t total;
  };
  for (const Case& c : std::vector<Case>{{"manifest size", body.size(), 200'000, 200'000},
                                        {"content length", body.size(), 0, 200'000},
                                        {"neither", std::nullopt, 0, -1}}) {
    Fetched f = fetchFrom({okHead("application/octet-stream", c.contentLength), body, 7000},
                          manifestFor(body, c.manifestSize));
    ASSERT_TRUE(f.result.ok()) << c.name << ": " << f.result.error().text;
    EXPECT_EQ(f.file, body) << c.name;
    ASSERT_FALSE(f.reports.empty()) << c.name;
    EXPECT_EQ(f.reports.back(), std::make_pair(std::int64_t{200'000}, c.total)) << c.name;
  }
}

TEST(UpdateDownload, StreamsAChunkedBodyLargerThanTheBuffer) {
  const std::string body = payload(300'000);
  std::string chunked;
  for (std::size_t at = 0; at < body.size(); at += 50'000) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", std::min<std::size_t>(50'000, body.size() - at));
    chunked += size + body.substr(at, 50'000) + "\r\n";
  }
  chunked += "0\r\n\r\n";
  Fetched f = fetchFrom({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked, 20'000},
                        manifestFor(body, 0));
  ASSERT_TRUE(f.result.ok()) << f.result.error().text;
  EXPECT_EQ(f.file, body);
  EXPECT_EQ(f.reports.back(), std::make_pair(std::int64_t{300'000}, std::int64_t{-1}));
}

TEST(UpdateDownload, SizeAndChecksumRules) {
  const std::string body = payload(5000);
  Manifest upper = manifestFor(body, 5000);
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(fetchFrom({okHead("application/octet-stream", body.size()), body}, upper).result.ok());

  // Ten bytes too many: the size decides, the checksum is never looked at.
  const std::string longer = body + "0123456789";
  Fetched tooLong = fetchFrom({okHead("application/octet-stream", longer.size()), longer}, manifestFor(body, 5000));
  ASSERT_FALSE(tooLong.result.ok());
  EXPECT_EQ(tooLong.result.error().text, "size mismatch: got 5010 want 5000");

  Manifest wrong = manifestFor(body, 5000);
  wrong.sha256 = sha256Hex("something else");
  Fetched corrupt = fetchFrom({okHead("application/octet-stream", body.size()), body}, wrong);
  ASSERT_FALSE(corrupt.result.ok());
  EXPECT_EQ(corrupt.result.error().text, "checksum mismatch (download corrupt)");

  Fetched missing = fetchFrom({"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", ""}, manifestFor(body, 5000));
  ASSERT_FALSE(missing.result.ok());
  EXPECT_EQ(missing.result.error().text, "download: status 404");
  EXPECT_TRUE(missing.reports.empty());
}

TEST(UpdateDownload, AStalledTransferEndsWithAnError) {
  const std::string body = payload(100'000);
  Fetched f = fetchFrom({okHead("application/octet-stream", body.size()), body, 1u << 20, 30'000},
                        manifestFor(body, 100'000), DownloadOptions{.idleTimeout = 300ms});
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().text, "read body: i/o timeout");
}

TEST(UpdateDownload, ATargetThatCannotBeCreatedIsAnError) {
  const std::string body = payload(10);
  ScriptedServer server({okHead("application/octet-stream", body.size()), body});
  TempDir dir;
  Result<void> r = download(server.url("/x"), (dir.path() / "missing" / "app.new").string(), manifestFor(body, 10),
                            [](std::int64_t, std::int64_t) {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("No such file or directory"), std::string::npos) << r.error().text;
}

TEST(UpdateProgress, ReportsCarryTheirMembersInNameOrderWithAnIntegerPercentage) {
  const std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string, std::string>> cases = {
      {"downloading", 50, 200, "", R"({"downloaded":50,"error":"","pct":25,"phase":"downloading","total":200})"},
      {"downloading", 199, 200, "", R"({"downloaded":199,"error":"","pct":99,"phase":"downloading","total":200})"},
      {"downloading", 7, -1, "", R"({"downloaded":7,"error":"","pct":0,"phase":"downloading","total":-1})"},
      {"downloading", 0, 0, "", R"({"downloaded":0,"error":"","pct":0,"phase":"downloading","total":0})"},
      {"downloading", 210, 200, "", R"({"downloaded":210,"error":"","pct":100,"phase":"downloading","total":200})"},
      {"error", 0, 9, "a <b> & c", R"({"downloaded":0,"error":"a \u003cb\u003e \u0026 c","pct":0,"phase":"error","total":9})"},
  };
  for (const auto& [phase, downloaded, total, error, want] : cases) {
    EXPECT_EQ(progressReport(phase, downloaded, total, error), want);
  }
}

// The report inside a delivery script, as the page would receive it.
boost::json::object reportIn(const std::string& script) {
  const std::string open = "window.__kovUpdate && window.__kovUpdate(JSON.parse(";
  EXPECT_EQ(script.rfind(open, 0), 0u) << script;
  EXPECT_EQ(script.substr(script.size() - 2), "))") << script;
  // The literal's escapes are all JSON escapes too.
  const std::string literal = script.substr(open.size(), script.size() - open.size() - 2);
  return boost::json::parse(boost::json::parse(literal).as_string()).as_object();
}

TEST(UpdateProgress, TheScriptCannotBeBrokenOutOfByAnErrorText) {
  const std::string hostile = "\"));alert(1);//</script><!-- \xE2\x80\xA8 \\";
  const std::string script = progressScript(progressReport("error", 0, 0, hostile));
  EXPECT_EQ(script.find("</"), std::string::npos);
  EXPECT_EQ(script.find("<!--"), std::string::npos);
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(reportIn(script).at("error").as_string(), hostile);
}

TEST(UpdateInfo, DescribesTheOfferForThePage) {
  Manifest m;
  m.build = 35;
  m.version = "build-35";
  m.notes = "Faster <start>";
  m.size = 1234;
  EXPECT_EQ(updateInfo(configFor("http://x"), m),
            R"({"app":"driver","available":true,"currentBuild":34,"latestBuild":35,)"
            R"("notes":"Faster \u003cstart\u003e","sizeBytes":1234,"version":"build-35"})");
}

void put16(std::string& h, std::size_t at, unsigned v) {
  h[at] = static_cast<char>(v & 0xFF);
  h[at + 1] = static_cast<char>(v >> 8);
}

// The head of an ELF file: 64-bit little-endian unless `elfClass` says otherwise, of `type`
// (2 executable, 3 position-independent executable or shared library) for `machine`, with a
// program interpreter entry when `interpreter`.
std::string elfHead(std::uint16_t type, std::uint16_t machine, bool interpreter, char elfClass = 2) {
  std::string h(64 + 2 * 56, '\0');
  h.replace(0, 4, "\x7f" "ELF");
  h[4] = elfClass;
  h[5] = 1;
  put16(h, 16, type);
  put16(h, 18, machine);
  h[32] = 64;  // program headers right after the file header
  put16(h, 54, 56);
  put16(h, 56, 2);
  h[64] = 6;  // PT_PHDR
  h[64 + 56] = interpreter ? 3 : 1;  // PT_INTERP or PT_LOAD
  return h;
}

// The head of a PE file for `machine` with `characteristics` and an optional header of `magic`
// (0x20B: PE32+).
std::string peHead(std::uint16_t machine, std::uint16_t characteristics, std::uint16_t magic = 0x20B) {
  std::string h(0x200, '\0');
  h.replace(0, 2, "MZ");
  h[0x3C] = static_cast<char>(0x80);
  h.replace(0x80, 4, std::string("PE\0\0", 4));
  put16(h, 0x84, machine);
  put16(h, 0x80 + 22, characteristics);
  put16(h, 0x80 + 24, magic);
  return h;
}

// A download that is a Linux x86-64 program as far as its head goes.
std::string linuxProgram(std::size_t size) { return elfHead(3, 62, true) + payload(size - elfHead(3, 62, true).size()); }

TEST(UpdateProgramFile, TakesOnlyAProgramForItsOwnSystem) {
  struct Case {
    std::string name;
    std::string head;
    System system;
    std::string error;  // after "not a program for this system (…): "; empty: taken
  };
  const std::vector<Case> cases = {
      {"linux pie", elfHead(3, 62, true), System::LinuxX64, ""},
      {"linux fixed executable", elfHead(2, 62, false), System::LinuxX64, ""},
      {"windows program", peHead(0x8664, 0x0022), System::WindowsX64, ""},
      {"windows program on linux", peHead(0x8664, 0x0022), System::LinuxX64, "a Windows program for x86-64"},
      {"linux program on windows", elfHead(3, 62, true), System::WindowsX64, "an ELF executable for x86-64"},
      {"arm linux program", elfHead(3, 183, true), System::LinuxX64, "an ELF executable for AArch64"},
      {"unknown machine", elfHead(2, 4242, false), System::LinuxX64, "an ELF executable for machine 4242"},
      {"shared library", elfHead(3, 62, false), System::LinuxX64, "an ELF shared library for x86-64"},
      {"object file", elfHead(1, 62, false), System::LinuxX64, "an ELF file of type 1 for x86-64"},
      {"32-bit elf", elfHead(2, 3, false, 1), System::LinuxX64, "a 32-bit or big-endian ELF file"},
      {"program headers cut off", elfHead(3, 62, true).substr(0, 100), System::LinuxX64,
       "an ELF shared library for x86-64"},
      {"elf header cut off", std::string("\x7f" "ELF\x02\x01", 6), System::LinuxX64, "an ELF file cut off in its header"},
      {"windows dll", peHead(0x8664, 0x2022), System::WindowsX64, "a Windows DLL for x86-64"},
      {"32-bit windows program", peHead(0x14C, 0x0102, 0x10B), System::WindowsX64, "a Windows program for x86"},
      {"arm64 windows program", peHead(0xAA64, 0x0022), System::WindowsX64, "a Windows program for AArch64"},
      {"pe32 header for x86-64", peHead(0x8664, 0x0022, 0x10B), System::WindowsX64,
       "a Windows program with a 32-bit header for x86-64"},
      {"object file for windows", peHead(0x8664, 0x0000), System::WindowsX64, "a Windows object file for x86-64"},
      {"dos program", std::string("MZ") + std::string(100, '\0'), System::WindowsX64, "no program (it begins with 4d 5a 00 00)"},
      {"pe offset out of the file", std::string("MZ") + std::string(0x3A, '\0') + "\xff\xff\xff\x7f", System::WindowsX64,
       "no program (it begins with 4d 5a 00 00)"},
      {"script", "#!/bin/sh\necho hi\n", System::LinuxX64, "a script"},
      {"web page", "<!DOCTYPE html>", System::WindowsX64, "no program (it begins with 3c 21 44 4f)"},
      {"empty", "", System::LinuxX64, "an empty file"},
  };
  for (const Case& c : cases) {
    Result<void> r = checkProgramHead(c.head, c.system);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().text;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text, "not a program for this system (" + std::string(systemName(c.system)) + "): " + c.error)
        << c.name;
  }
  // This test program is one for the system it runs on; a missing file is an error of its own.
  EXPECT_TRUE(checkProgramFile(::testing::internal::GetArgvs()[0], thisSystem()).ok());
  Result<void> missing = checkProgramFile("/nonexistent/kov_driver_control", System::LinuxX64);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text.rfind("open /nonexistent/kov_driver_control: ", 0), 0u) << missing.error().text;
  EXPECT_EQ(updateChannel("driver", System::WindowsX64), "driver");
  EXPECT_EQ(updateChannel("driver", System::LinuxX64), "driver-linux-x64");
}

class RecordingWindow final : public UpdateWindow {
 public:
  void evaluate(std::string script) override { scripts.push_back(std::move(script)); }
  void navigate(std::string url) override { urls.push_back(std::move(url)); }
  std::vector<boost::json::object> reports() const {
    std::vector<boost::json::object> out;
    for (const auto& s : scripts) out.push_back(reportIn(s));
    return out;
  }
  std::vector<std::string> scripts;
  std::vector<std::string> urls;
};

std::string describe(const boost::json::object& r) {
  return std::string(r.at("phase").as_string()) + " " + std::to_string(r.at("downloaded").as_int64()) + "/" +
         std::to_string(r.at("total").as_int64());
}

TEST(UpdateRun, ReportsASmallFileInOrderAndAFailedInstallLeavesNoDownload) {
  const std::string body = linuxProgram(3000);
  ScriptedServer server({okHead("application/octet-stream", body.size()), body});
  TempDir dir;
  // No running executable at this path: the swap's first step fails after a good download.
  const std::string self = (dir.path() / "kov_driver_control").string();
  RecordingWindow w;
  runUpdate(w, configFor(server.url("/")), manifestFor(body, 3000), RunOptions{.self = self, .system = System::LinuxX64});

  std::vector<std::string> seen;
  for (const auto& r : w.reports()) seen.push_back(describe(r));
  EXPECT_EQ(seen, (std::vector<std::string>{"downloading 0/3000", "downloading 3000/3000", "installing 3000/3000",
                                            "error 3000/3000"}));
  const std::string error(w.reports().back().at("error").as_string());
  EXPECT_EQ(error.rfind("install failed: rename current exe: rename " + self, 0), 0u) << error;
  EXPECT_EQ(server.target(), "/update/driver/kov_driver_control");
  EXPECT_FALSE(fs::exists(self + ".new"));
}

TEST(UpdateRun, AFailedDownloadIsReportedAndItsFileRemoved) {
  const std::string body = payload(3000);
  ScriptedServer server({okHead("application/octet-stream", body.size()), body});
  TempDir dir;
  const std::string self = (dir.path() / "kov_driver_control").string();
  writeFile(self, "running build");
  Manifest m = manifestFor(body, 3000);
  m.sha256 = sha256Hex("tampered");
  RecordingWindow w;
  runUpdate(w, configFor(server.url()), m, RunOptions{.self = self});

  auto reports = w.reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(describe(reports.back()), "error 0/3000");
  EXPECT_EQ(reports.back().at("error").as_string(), "checksum mismatch (download corrupt)");
  EXPECT_FALSE(fs::exists(self + ".new"));
  EXPECT_EQ(readFile(self), "running build");
  EXPECT_TRUE(w.urls.empty());
}

// A download whose checksum is right but that is a program for the other system is refused
// before the swap, and nothing on disk changes.
TEST(UpdateRun, AProgramForAnotherSystemIsRefusedBeforeTheSwap) {
  const std::string body = linuxProgram(3000);
  ScriptedServer server({okHead("application/octet-stream", body.size()), body});
  TempDir dir;
  const std::string self = (dir.path() / "kov_driver_control.exe").string();
  writeFile(self, "running build");
  RecordingWindow w;
  runUpdate(w, configFor(server.url()), manifestFor(body, 3000), RunOptions{.self = self, .system = System::WindowsX64});

  auto reports = w.reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(describe(reports.back()), "error 3000/3000");
  EXPECT_EQ(reports.back().at("error").as_string(),
            "not a program for this system (Windows x86-64): an ELF executable for x86-64");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no .new, no .old
  EXPECT_EQ(readFile(self), "running build");
}

// A stand-in executable that notes where it was started, its arguments one a line, the update's
// variables it was given, then "end". It ends with `exitCode` unless it `serves`: then it
// creates the file beside itself that tells the watcher so, and runs on a while (ending at once
// when given an exit code). The record is `record` beside it.
void writeProgram(const fs::path& path, const std::string& name, fs::perms mode = fs::perms::owner_all,
                  int exitCode = 0, bool serves = false, const std::string& record = "started.txt") {
  std::string script = "#!/bin/sh\n# " + name + "\nout=\"$(dirname \"$0\")/" + record + "\"\npwd -P > \"$out\"\n"
                       "for a in \"$@\"; do echo \"$a\" >> \"$out\"; done\n"
                       "env | grep '^KOV_' | sort >> \"$out\"\necho end >> \"$out\"\n";
  if (serves) script += "touch \"$0.ready\"\n";
  if (serves && exitCode == 0) script += "sleep 2\n";
  script += "exit " + std::to_string(exitCode) + "\n";
  writeFile(path, script);
  fs::permissions(path, mode);
}

std::string startedRecord(const fs::path& dir, const std::string& record = "started.txt") {
  const fs::path file = dir / record;
  if (!test::eventually([&] { return readFile(file).ends_with("end\n"); })) return "(not started)";
  return readFile(file);
}

TEST(UpdateApply, SwapsAndStartsThePreviousBuildAsTheWatcherWithTheSameArgumentsAndFolder) {
  TempDir dir;
  const fs::path self = dir.path() / "kov_driver_control";
  writeProgram(self, "old build");
  writeProgram(dir.path() / "kov_driver_control.new", "new build");
  const std::string newText = readFile(dir.path() / "kov_driver_control.new");
  const std::string oldText = readFile(self);
  const fs::path work = dir.path() / "the driver's folder";
  fs::create_directory(work);

  // On success the process ends, so the swap runs in a child of the test. The child is this
  // test program, started with the arguments the test runner gave it, in the driver's folder.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(work.c_str()) != 0) _exit(4);
    (void)applyAndRestart(self.string(), self.string() + ".new", 35);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The watcher is the previous build's own file, told which process to wait for and which
  // build it watches.
  std::string expected = fs::canonical(work).string() + "\n";
  const std::vector<std::string> args = ::testing::internal::GetArgvs();
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
  expected += "KOV_UPDATE_BUILD=35\nKOV_UPDATE_WATCH=" + std::to_string(child) + "\nend\n";
  EXPECT_EQ(startedRecord(dir.path()), expected);
  EXPECT_EQ(readFile(self), newText);
  EXPECT_EQ(readFile(self.string() + ".old"), oldText);
  EXPECT_FALSE(fs::exists(self.string() + ".new"));

  // Once the new build serves it removes what the update left.
  writeFile(self.string() + ".new", "half a download");
  writeFile(self.string() + ".ready", "");
  cleanupLeftovers(self.string());
  EXPECT_FALSE(fs::exists(self.string() + ".old"));
  EXPECT_FALSE(fs::exists(self.string() + ".new"));
  EXPECT_FALSE(fs::exists(self.string() + ".ready"));
  EXPECT_EQ(readFile(self), newText);
  cleanupLeftovers(self.string());  // nothing left: no error
}

TEST(UpdateApply, EachFailingStepLeavesTheRunningBuildAtItsPlace) {
  TempDir dir;
  const fs::path self = dir.path() / "kov_driver_control";
  const std::string selfText = "#!/bin/sh\n# old build\n";

  // Step 2: the running file cannot be moved aside.
  Result<void> r = applyAndRestart((dir.path() / "absent").string(), self.string() + ".new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("rename current exe: ", 0), 0u) << r.error().text;

  // Step 3: the download is not there; the running file goes back.
  writeFile(self, selfText);
  r = applyAndRestart(self.string(), self.string() + ".new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("move new exe into place: rename ", 0), 0u) << r.error().text;
  EXPECT_NE(r.error().text.find("No such file or directory"), std::string::npos) << r.error().text;
  EXPECT_EQ(readFile(self), selfText);
  EXPECT_FALSE(fs::exists(self.string() + ".old"));

  // Step 4: the watcher (the running build's own file) cannot be started: that file goes back
  // in place, and the running build goes on.
  writeProgram(self.string() + ".new", "new build");
  r = applyAndRestart(self.string(), self.string() + ".new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("relaunch: ", 0), 0u) << r.error().text;
  EXPECT_NE(r.error().text.find("Permission denied"), std::string::npos) << r.error().text;
  EXPECT_EQ(readFile(self), selfText);
  EXPECT_FALSE(fs::exists(self.string() + ".old"));
  EXPECT_FALSE(fs::exists(dir.path() / "started.txt"));
}

// The watcher's work, with stand-ins for both builds: the new build serves, ends at once, cannot
// be started, or is still starting when the time is up.
TEST(UpdateRestart, TheNewBuildServesOrThePreviousOneIsPutBackAndStartedAgain) {
  struct Case {
    std::string name;
    fs::perms mode;
    int exitCode;
    bool serves;
    RestartOutcome::Kind outcome;
    std::string reason;  // how it begins
  };
  const fs::perms runnable = fs::perms::owner_all;
  const std::vector<Case> cases = {
      {"serves", runnable, 0, true, RestartOutcome::Kind::Serving, ""},
      {"serves, then ends", runnable, 3, true, RestartOutcome::Kind::Serving, ""},
      {"exits at once", runnable, 3, false, RestartOutcome::Kind::RolledBack,
       "the new build ended with exit code 3 before it was ready"},
      {"not executable", fs::perms::owner_read | fs::perms::owner_write, 0, false, RestartOutcome::Kind::RolledBack,
       "the new build could not be started: fork/exec "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path self = dir.path() / "kov_driver_control";
    writeProgram(self.string() + ".old", "previous build");
    const std::string previousText = readFile(self.string() + ".old");
    writeProgram(self, "new build", c.mode, c.exitCode, c.serves, "new-started.txt");
    const std::string newText = readFile(self);
    RestartPlan plan{self.string(), 0, {"--port", "19900"}, dir.path().string()};
    plan.build = 35;
    const RestartOutcome got = superviseRestart(plan);

    EXPECT_EQ(got.kind, c.outcome) << c.name << ": " << got.reason;
    EXPECT_EQ(got.reason.rfind(c.reason, 0), 0u) << c.name << ": " << got.reason;
    EXPECT_FALSE(fs::exists(self.string() + ".ready")) << c.name;
    const std::string base = fs::canonical(dir.path()).string() + "\n--port\n19900\n";
    if (c.outcome == RestartOutcome::Kind::Serving) {
      // The new build was told to report and where the watcher runs; the previous build waits.
      EXPECT_EQ(startedRecord(dir.path(), "new-started.txt"),
                base + "KOV_RESTARTED_FROM=" + std::to_string(::getpid()) + "\nKOV_UPDATE_READY=1\nend\n")
          << c.name;
      EXPECT_EQ(readFile(self), newText) << c.name;
      EXPECT_TRUE(fs::exists(self.string() + ".old")) << c.name;
      EXPECT_FALSE(failedHereBefore(self.string(), 35)) << c.name;
      continue;
    }
    // The previous build is back in place and started again, told why; the new one is noted
    // as failed here, and no other.
    EXPECT_TRUE(failedHereBefore(self.string(), 35)) << c.name;
    EXPECT_FALSE(failedHereBefore(self.string(), 36)) << c.name;
    EXPECT_EQ(readFile(self), previousText) << c.name;
    EXPECT_FALSE(fs::exists(self.string() + ".old")) << c.name;
    EXPECT_EQ(startedRecord(dir.path()), base + "KOV_UPDATE_ROLLED_BACK=" + got.reason + "\nend\n") << c.name;
  }

  // A build still starting when the time is up is left to start, and nothing is put back.
  TempDir dir;
  const fs::path self = dir.path() / "kov_driver_control";
  writeFile(self, "#!/bin/sh\nsleep 3\n");
  fs::permissions(self, fs::perms::owner_all);
  writeFile(self.string() + ".old", "previous build");
  RestartPlan plan{self.string(), 0, {}, dir.path().string(), 300ms};
  EXPECT_EQ(superviseRestart(plan).kind, RestartOutcome::Kind::StillStarting);
  EXPECT_TRUE(fs::exists(self.string() + ".old"));
}

bool logged(const std::string& text) {
  for (const std::string& line : log::recent())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string manifestOf(std::int64_t build) {
  return R"({"build":)" + std::to_string(build) + R"(,"file":"a","sha256":")" + std::string(64, 'a') + R"("})";
}

// A program whose folder the driver cannot write (a package manager's install) is offered no
// update, and the league is not even asked; its owner is.
TEST(UpdateGate, OffersNothingWhereTheProgramsFolderCannotBeWritten) {
  TempDir dir;
  const fs::path folder = dir.path() / "bin";
  const fs::path logs = dir.path() / "logs";
  fs::create_directory(folder);
  fs::create_directory(logs);
  writeFile(folder / "kov_driver_control", "program");
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir.path(), readOnly);
  fs::permissions(folder, readOnly);
  fs::permissions(logs, fs::perms::all);
  ScriptedServer server(jsonAnswer(manifestOf(35)));
  Config cfg = configFor(server.url());
  cfg.Program = (folder / "kov_driver_control").string();

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root writes anywhere: the driver is somebody else.
    if (::getuid() == 0 && ::setuid(65534) != 0) _exit(4);
    if (!log::open((logs / "log").string(), log::OpenMode::Truncate)) _exit(5);
    Gate(nullptr, cfg);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string log = readFile(logs / "log");
  EXPECT_NE(log.find("updater: no update is offered: the program's folder " + folder.string() +
                     " cannot be written (Permission denied); the package manager that installed it updates it"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(server.target(), "") << "the league was asked";

  fs::permissions(folder, fs::perms::owner_all);
  Gate(nullptr, cfg);
  EXPECT_TRUE(logged("updater: build 35 available (current 34)"));
  EXPECT_EQ(server.target(), "/update/driver/latest.json");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "the probe is left";
}

// A build that was put in place here and did not start is never offered again; a later one is.
TEST(UpdateGate, ABuildThatFailedToStartHereIsNotOfferedAgain) {
  TempDir dir;
  const std::string program = (dir.path() / "kov_driver_control").string();
  writeFile(program, "program");
  // Numbers no other test offers: the check reads the log's recent lines.
  recordFailedBuild(program, 41);
  for (const auto& [build, offered] : {std::pair{41, false}, std::pair{42, true}}) {
    ScriptedServer server(jsonAnswer(manifestOf(build)));
    Config cfg = configFor(server.url());
    cfg.Program = program;
    Gate(nullptr, cfg);
    const std::string number = std::to_string(build);
    EXPECT_EQ(logged("updater: build " + number + " available (current 34)"), offered) << build;
    EXPECT_EQ(logged("updater: build " + number + " did not start here before: it is not offered again"), !offered)
        << build;
  }
}

}  // namespace
}  // namespace kov::update
