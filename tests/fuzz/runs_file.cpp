// The runs file's bytes: the store loads what it can, an append keeps every run it loaded, in
// order, plus the new one, and the file it writes loads back to the same list.
#include <fstream>

#include "fuzz_target.hpp"
#include "league/runs_store.hpp"

KOV_FUZZ_TARGET(runs_file) {
  using namespace kov;
  static league::RunsStore store(fuzz::scratch() / "runs.json");
  {
    std::ofstream out(store.file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<std::string> before = store.loadRuns();
  Result<std::vector<std::string>> after = store.appendRun(R"({"lap":"1:02.345","x":"<&>"})");
  fuzz::check(after.ok(), "an append that fails on a writable folder");
  fuzz::check(after->size() == before.size() + 1, "an append that lost or made up runs");
  fuzz::check(std::equal(before.begin(), before.end(), after->begin()), "an append that changed stored runs");
  fuzz::check(store.loadRuns() == *after, "a runs file that does not load back to what was written");
  fuzz::check(!league::encodeRunsReply(*after).empty(), "an empty reply");
  return 0;
}
