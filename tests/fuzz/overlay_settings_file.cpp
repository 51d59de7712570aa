// The overlay settings file's bytes, loaded as start-up does: whatever loads must write back in
// the file's form and load again to the same map.
#include <fstream>

#include "fuzz_target.hpp"
#include "overlay/overlay_settings.hpp"

namespace {

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

KOV_FUZZ_TARGET(overlay_settings_file) {
  using namespace kov;
  const std::filesystem::path file = fuzz::scratch() / "overlay.json";
  writeFile(file, fuzz::asText(data, size));
  overlay::OverlaySettings loaded = overlay::loadOverlaySettingsFromFile(file);

  const std::string encoded = overlay::encodeOverlaySettings(loaded);
  writeFile(file, encoded);
  fuzz::check(overlay::loadOverlaySettingsFromFile(file) == loaded, "settings that do not survive their own file");
  for (const auto& [profile, keys] : loaded) {
    (void)profile;
    fuzz::check(!overlay::encodeProfileSettings(keys).empty(), "a profile that encodes to nothing");
  }
  return 0;
}
