#pragma once
// Sector display times, the best-sector stores and the sector colours of the race state.
// The poll loop owns the stores for the life of the process; they only ever grow or improve.
// Each operation on them is atomic on its own, which is sound while one task builds at a time.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "race/race_state.hpp"

namespace kov::race {

struct sectorBestEntry {
  double S1 = 0;  // 0 = no best known yet
  double S2 = 0;
  double S3 = 0;
};

template <class Key>
class BestStore {
 public:
  // The entry under key, storing an empty one first when there is none.
  sectorBestEntry loadOrStore(const Key& key) {
    std::lock_guard lock(mu_);
    return entries_[key];
  }
  void store(const Key& key, sectorBestEntry entry) {
    std::lock_guard lock(mu_);
    entries_[key] = entry;
  }
  sectorBestEntry load(const Key& key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    return it != entries_.end() ? it->second : sectorBestEntry{};
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<Key, sectorBestEntry> entries_;
};

struct SectorBests {
  BestStore<std::int64_t> driverBests;  // by the car's id
  BestStore<std::string> classBests;    // by vehicleClass
};

// Sector times to show: the current lap's finished sectors, else the previous lap complete.
SectorTimes displaySectors(double curSector1, double curSector2, double lastSector1,
                           double lastSector2, double lastLapTime);
// Folds every entry's display times into the stores, entries in list order.
void updateBests(const std::vector<VehicleInfo>& vehicles, SectorBests& bests);
// Sets every entry's colours and fills the class-best objects; run after updateBests.
void colourSectors(RaceState& state, const SectorBests& bests);

}  // namespace kov::race
