// The update manifest's body, decoded as the update check does, and the download address built
// from what it accepts.
#include "fuzz_target.hpp"
#include "update/check.hpp"

KOV_FUZZ_TARGET(update_manifest) {
  using namespace kov;
  std::string_view body = fuzz::asText(data, size);
  (void)update::AtoiSafe(body);
  Result<update::Manifest> m = update::decodeManifest(body);
  if (!m.ok()) {
    fuzz::check(m.error().text.rfind("update check: ", 0) == 0, "a manifest error without its prefix");
    return 0;
  }
  update::Config cfg{"http://127.0.0.1:19830//", "driver", "http://127.0.0.1:19822/", "build-34", 34, "driver"};
  fuzz::check(update::downloadUrl(cfg, *m) == "http://127.0.0.1:19830/update/driver/" + m->file,
              "a download address off the channel's folder");
  return 0;
}
