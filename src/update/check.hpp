#pragma once
// The update check: asks the league server which build its channel offers and whether this
// build should take it. Nothing here touches a window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::update {

// The gate's input, filled by start-up.
struct Config {
  std::string Base;        // the league server, trailing slashes allowed
  std::string App;         // the application's name, "driver": the update page names it
  std::string AppURL;      // the control page, where the window goes when nothing is installed
  std::string Version;     // the running build's label; carried, not consulted
  std::int64_t CurrentBuild = 0;
  // The update channel, the folder of /update/ this build reads: one per system, so that a
  // build is only ever offered a program for its own (updateChannel of program_file.hpp).
  std::string Channel;
  // The running executable, which an update replaces; empty: found from the process.
  std::string Program = {};
};

// The league server's description of a channel's latest build. Missing members stay zero.
struct Manifest {
  std::int64_t build = 0;
  std::string version;
  std::string file;    // the new executable's name in the channel's folder
  std::string sha256;  // hexadecimal, any letter case
  std::int64_t size = 0;  // bytes; 0 or less: not given
  std::string notes;
  std::string date;
  bool force = false;  // offer even when not newer
};

struct CheckResult {
  Manifest manifest;
  bool available = false;
};

// A decimal integer with an optional sign, white space around it ignored; 0 when it is not one
// (empty, not a number, out of range).
std::int64_t AtoiSafe(std::string_view text);

// Base without its trailing slashes.
std::string trimBase(std::string_view base);
std::string manifestUrl(const Config& cfg);
std::string downloadUrl(const Config& cfg, const Manifest& m);

// Decodes a manifest body (a leading byte-order mark is skipped); member names match exactly or
// else regardless of case.
Result<Manifest> decodeManifest(std::string_view body);

// GET the manifest (4 s for the whole exchange, at most 1 MiB of body read). A manifest
// without `file` or `sha256` is an error: nothing is ever installed unchecked.
Result<CheckResult> Check(const Config& cfg);

}  // namespace kov::update
