/*
 * Derives the sector times a car shows, keeps the best ones per car and per class, and colours
 * each sector against them. The builder calls displaySectors while filling the cars, then
 * updateBests, then colourSectors, which relies on the stores already holding the current times.
 */
#include "race/sectors.hpp"

namespace kov::race {
namespace {

void improve(double& best, double shown) {
  // Zero stands for no best yet, so the first positive time is taken as it is; after that 31.2
  // gives way to 30.9 but not to 31.5.
  if (shown > 0 && (best == 0 || best > shown)) best = shown;
}

void improveAll(sectorBestEntry& e, const VehicleInfo& v) {
  improve(e.S1, v.displayS1);
  improve(e.S2, v.displayS2);
  improve(e.S3, v.displayS3);
}

std::string_view colour(double shown, double classBest, double ownBest) {
  if (shown <= 0) return {};
  // Equality counts because the stores already include this time. The class best is tested first,
  // so purple wins over green.
  if (classBest > 0 && shown <= classBest) return "purple";
  if (ownBest > 0 && shown <= ownBest) return "green";
  return "yellow";
}

void recordClassBest(ClassBest& bests, const std::string& vehicleClass, double best) {
  if (best > 0) bests.insert_or_assign(vehicleClass, best);
}

}  // namespace

SectorTimes displaySectors(double curSector1, double curSector2, double lastSector1,
                           double lastSector2, double lastLapTime) {
  if (curSector1 > 0) {
    // The second time runs from the lap start: 30 and 72 show as 30 and 42.
    return {curSector1, curSector2 > curSector1 ? curSector2 - curSector1 : 0, 0};
  }
  if (lastLapTime > 0 && lastSector2 > 0) {
    double s2 = lastSector1 > 0 && lastSector2 > lastSector1 ? lastSector2 - lastSector1 : 0;
    return {lastSector1, s2, lastLapTime - lastSector2};
  }
  return {};
}

void updateBests(const std::vector<VehicleInfo>& vehicles, SectorBests& bests) {
  for (const VehicleInfo& v : vehicles) {
    sectorBestEntry own = bests.driverBests.loadOrStore(v.id);
    improveAll(own, v);
    // loadOrStore returned a copy, so the improved entry has to be written back.
    bests.driverBests.store(v.id, own);

    sectorBestEntry cls = bests.classBests.loadOrStore(v.vehicleClass);
    improveAll(cls, v);
    bests.classBests.store(v.vehicleClass, cls);
  }
}

void colourSectors(RaceState& state, const SectorBests& bests) {
  for (VehicleInfo& v : state.vehicles) {
    sectorBestEntry cls = bests.classBests.load(v.vehicleClass);
    sectorBestEntry own = bests.driverBests.load(v.id);
    v.s1Color = colour(v.displayS1, cls.S1, own.S1);
    v.s2Color = colour(v.displayS2, cls.S2, own.S2);
    v.s3Color = colour(v.displayS3, cls.S3, own.S3);
    recordClassBest(state.classBestS1, v.vehicleClass, cls.S1);
    recordClassBest(state.classBestS2, v.vehicleClass, cls.S2);
    recordClassBest(state.classBestS3, v.vehicleClass, cls.S3);
  }
}

}  // namespace kov::race
