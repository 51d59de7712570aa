#pragma once
// One car class's lap of a track as a speed trace: corner speeds, the car's acceleration and
// braking limits give the speed along the lap, and from it the pedals and the time into the
// lap. Cars then move along the lap by time, so speed, distance and pedals always agree.
#include <vector>

namespace lmusim {

struct Corner {
  double at;        // fraction of the lap at the apex
  double speedKmh;  // apex speed of the fastest class
};

struct CarClassSpec {
  double topSpeedKmh;
  double cornerFactor;  // apex speeds relative to the fastest class
  double accel;         // m/s² at standstill, falling with the square of the speed
  double decel;         // m/s² under full braking
};

struct ProfileSample {
  double dist = 0;   // metres from the line
  double speed = 0;  // m/s
  double throttle = 0;
  double brake = 0;
};

class LapProfile {
 public:
  LapProfile(double lapLength, const std::vector<Corner>& corners, const CarClassSpec& car);
  double lapLength() const { return lapLength_; }
  double lapTime() const { return times_.back(); }  // driven flat out, seconds
  double topSpeed() const { return topSpeed_; }     // m/s
  // The car after `t` seconds into the lap (0 ≤ t ≤ lapTime), interpolated.
  ProfileSample at(double t) const;
  // Seconds into the lap at which the car passes `dist` metres.
  double timeAt(double dist) const;

 private:
  double lapLength_;
  double topSpeed_;
  double step_;
  std::vector<ProfileSample> samples_;  // evenly spaced by distance, the last one closes the lap
  std::vector<double> times_;           // time into the lap at each sample
};

// The corners of the default circuit, as fractions of its 4,909 m.
const std::vector<Corner>& imolaCorners();
inline constexpr double kImolaLength = 4909.0;

}  // namespace lmusim
