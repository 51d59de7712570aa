/*
 * Decides at start-up whether the window shows the update page or goes on to the application, and
 * carries out the installation the page asks for. Gate makes the decision and, for an offer, binds
 * the page's functions before setting the page. A request to apply starts a detached thread in
 * runUpdate, which downloads, checks and installs while sending progress back through
 * UpdateWindow. The process-wide installing flag keeps installations from overlapping, and a flag
 * shared by the bound functions closes the offer once it is skipped.
 */
#include "update/gate.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/json.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "net/embedded_tree.hpp"
#include "platform/process.hpp"
#include "platform/webview.hpp"
#include "update/install.hpp"

namespace kov::embedded {
const EmbeddedTree& update_page();
}

namespace kov::update {

namespace {

class WebViewChannel final : public UpdateWindow {
 public:
  explicit WebViewChannel(platform::WebView& window) : window_(window) {}
  void evaluate(std::string script) override {
    // The queued work holds the window's reference and its own copy of the script, not this
    // adapter, so it may run after evaluate has returned and the adapter is gone. The window
    // itself must still exist by then.
    platform::WebView::dispatch([&w = window_, script = std::move(script)] { w.eval(script); });
  }
  void navigate(std::string url) override {
    platform::WebView::dispatch([&w = window_, url = std::move(url)] { w.navigate(url); });
  }

 private:
  platform::WebView& window_;
};

void removeQuietly(const std::string& path) {
  // The error_code overload reports failure without throwing, so a file that is already gone is no
  // problem here.
  std::error_code ignored;
  std::filesystem::remove(files::utf8Path(path), ignored);
}

// One installation at a time: a second request while one runs would write the same file.
std::atomic<bool> installing{false};

}  // namespace

void bindUpdateFunctions(platform::WebView& window, const Config& cfg, const Manifest& m) {
  auto channel = windowChannel(window);
  // The functions stay defined on every later page of the window (the web view cannot unbind
  // them): once the driver has skipped, they refuse, so no other page can start an install.
  auto open = std::make_shared<std::atomic<bool>>(true);
  // Each bound function holds a copy of this check, and the copies share one flag through the
  // shared_ptr, which also keeps the flag alive after bindUpdateFunctions returns.
  auto closed = [open]() -> std::optional<Error> {
    if (*open) return std::nullopt;
    return Error{"the update offer is closed"};
  };
  std::string info;
  // Encoded a second time, as a JSON string, and only once: every call to kovUpdateInfo answers
  // with the text made here.
  json::appendString(info, updateInfo(cfg, m));  // the page receives the text and parses it
  window.bind("kovUpdateInfo", [info, closed](std::string_view) -> Result<std::string> {
    if (auto refused = closed()) return *refused;
    return info;
  });
  window.bind("kovUpdateSkip", [channel, open, closed, url = cfg.AppURL](std::string_view) -> Result<std::string> {
    if (auto refused = closed()) return *refused;
    *open = false;
    channel->navigate(url);
    return std::string("null");
  });
  window.bind("kovUpdateApply", [channel, cfg, m, closed](std::string_view) -> Result<std::string> {
    if (auto refused = closed()) return *refused;
    // exchange sets the flag and returns its old value in one step, so of two requests arriving
    // together only one sees false and starts a thread. The other is answered "null" like the
    // first, not with an error.
    if (installing.exchange(true)) return std::string("null");
    // The thread outlives this call, so it takes copies of the configuration and manifest and a
    // share in the channel rather than references.
    std::thread([channel, cfg, m] {
      runUpdate(*channel, cfg, m);
      installing = false;  // only failures return: the page may retry
    }).detach();
    return std::string("null");
  });
}

std::shared_ptr<UpdateWindow> windowChannel(platform::WebView& window) {
  return std::make_shared<WebViewChannel>(window);
}

std::string updateInfo(const Config& cfg, const Manifest& m) {
  std::string out;
  json::Writer w(out);
  w.beginObject()
      .member("app", cfg.App)
      .member("available", true)
      .member("currentBuild", static_cast<long long>(cfg.CurrentBuild))
      .member("latestBuild", static_cast<long long>(m.build))
      .member("notes", m.notes)
      .member("sizeBytes", static_cast<long long>(m.size))
      .member("version", m.version)
      .endObject();
  return out;
}

std::string updatePage() {
  // find gives a null pointer when the page is not embedded; the empty string returned then makes
  // Gate go on to the application.
  const std::string_view* page = embedded::update_page().find("/update.html");
  return page != nullptr ? std::string(*page) : std::string();
}

std::optional<std::string> cannotInstallBeside(const std::string& program) {
  const std::filesystem::path folder = files::utf8Path(program).parent_path();
  // Asked by trying: permissions, read-only mounts and, on Windows, folder rights all count.
  const std::filesystem::path probe = folder / (".kov-update-probe-" + std::to_string(platform::processId()));
  const int fd = files::openForWriting(probe, files::WriteMode::Truncate);
  if (fd < 0) return "the program's folder " + files::utf8Text(folder) + " cannot be written (" + std::strerror(errno) + ")";
  (void)files::closeFile(fd);
  removeQuietly(files::utf8Text(probe));
  return std::nullopt;
}

// With a window, every path ends in either setHtml or navigate, so a failed check never leaves it
// without a destination. The folder is tried before the network is asked, which spares the request
// where no update could be installed.
void Gate(platform::WebView* window, const Config& cfg) {
  cleanupLeftovers();
  std::string program = cfg.Program;
  if (program.empty()) {
    // If the path cannot be found, program stays empty: the folder test and the look for an
    // earlier failed start are both skipped, but the check still runs.
    if (Result<std::string> self = platform::executablePath(); self.ok()) program = *self;
  }
  std::optional<std::string> readOnly = program.empty() ? std::nullopt : cannotInstallBeside(program);
  if (readOnly) {
    log::line("updater: no update is offered: " + *readOnly + "; the package manager that installed it updates it");
    if (window != nullptr) window->navigate(cfg.AppURL);
    return;
  }
  log::line("updater: checking channel " + cfg.Channel + " (" + manifestUrl(cfg) + ")");
  Result<CheckResult> check = Check(cfg);
  if (!check.ok()) {
    log::line("updater: check failed (continuing to app): " + check.error().text);
  } else if (check->available && !program.empty() && failedHereBefore(program, check->manifest.build)) {
    log::line("updater: build " + std::to_string(check->manifest.build) +
              " did not start here before: it is not offered again");
  } else if (check->available) {
    const Manifest& m = check->manifest;
    log::line("updater: build " + std::to_string(m.build) + " available (current " +
              std::to_string(cfg.CurrentBuild) + ")");
    if (window == nullptr) {
      log::line("updater: no window to offer the update in (continuing to app)");
      return;
    }
    if (std::string page = updatePage(); !page.empty()) {
      // Bound before the page is set, so that its script finds the functions from its first line
      // on.
      bindUpdateFunctions(*window, cfg, m);
      // At the local server's own address: its typefaces are then same-origin loads, which a
      // document of no origin would be refused.
      window->setHtml(page, cfg.AppURL);
      return;
    }
  } else {
    log::line("updater: up to date (current " + std::to_string(cfg.CurrentBuild) + ", latest " +
              std::to_string(check->manifest.build) + ")");
  }
  // Reached when the check failed, the build failed here before, the page is missing or nothing
  // newer exists. An offer and an unwritable folder have already returned above.
  if (window != nullptr) window->navigate(cfg.AppURL);
}

void pushProgress(UpdateWindow& w, std::string_view phase, std::int64_t downloaded, std::int64_t total,
                  std::string_view errMsg) {
  // The total also sets the percentage: 50 of 200 bytes reports 25, and a total of 0 reports 0.
  w.evaluate(progressScript(progressReport(phase, downloaded, total, errMsg)));
}

// Runs the steps in order on the calling thread, and each failure removes the downloaded file
// before it is reported. The caller needs a thread of its own for this, as download blocks until
// the transfer ends.
void runUpdate(UpdateWindow& w, const Config& cfg, const Manifest& m, const RunOptions& options) {
  Result<std::string> located = options.self.empty() ? platform::executablePath() : Result<std::string>(options.self);
  if (!located.ok()) return pushProgress(w, "error", 0, 0, "cannot locate running exe: " + located.error().text);
  const std::string self = *located;
  // Placed beside the program, in the folder that cannotInstallBeside tried by creating a file.
  const std::string target = self + ".new";
  pushProgress(w, "downloading", 0, m.size, "");
  Result<void> downloaded = download(
      downloadUrl(cfg, m), target, m,
      [&w](std::int64_t count, std::int64_t total) { pushProgress(w, "downloading", count, total, ""); },
      options.download);
  if (!downloaded.ok()) {
    // download leaves a partial or mismatched file behind on an error, so it is removed here.
    removeQuietly(target);
    return pushProgress(w, "error", 0, m.size, downloaded.error().text);
  }
  // The digest only says the file is what the league published: it must also run here.
  if (Result<void> runs = checkProgramFile(target, options.system); !runs.ok()) {
    removeQuietly(target);
    return pushProgress(w, "error", m.size, m.size, runs.error().text);
  }
  pushProgress(w, "installing", m.size, m.size, "");
  // Any return from this call is taken as a failure, which is why the error is read below without
  // testing ok() first.
  Result<void> installed = applyAndRestart(self, target, m.build);
  removeQuietly(target);
  pushProgress(w, "error", m.size, m.size, "install failed: " + installed.error().text);
}

}  // namespace kov::update
