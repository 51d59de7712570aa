#include "lap_profile.hpp"

#include <algorithm>
#include <cmath>

namespace lmusim {

const std::vector<Corner>& imolaCorners() {
  static const std::vector<Corner> corners = {
      {0.115, 88},   // Tamburello
      {0.215, 118},  // Villeneuve
      {0.300, 82},   // Tosa
      {0.420, 150},  // Piratella
      {0.515, 98},   // Acque Minerali
      {0.545, 112},
      {0.690, 72},   // Variante Alta
      {0.850, 92},   // Rivazza
      {0.880, 104},
  };
  return corners;
}

LapProfile::LapProfile(double lapLength, const std::vector<Corner>& corners, const CarClassSpec& car)
    : lapLength_(lapLength), topSpeed_(car.topSpeedKmh / 3.6) {
  const int n = std::max(40, static_cast<int>(lapLength / 5.0));
  step_ = lapLength / n;
  std::vector<double> cap(n + 1, topSpeed_);
  for (const Corner& c : corners) {
    double apexSpeed = std::min(topSpeed_, c.speedKmh * car.cornerFactor / 3.6);
    // An apex holds its speed for a short stretch, so short laps still slow down for it.
    double half = std::max(step_, std::min(15.0, lapLength * 0.004));
    for (int i = 0; i <= n; ++i) {
      double d = std::abs(i * step_ - c.at * lapLength);
      if (d <= half) cap[i] = std::min(cap[i], apexSpeed);
    }
  }
  auto accelAt = [&](double v) { return car.accel * std::max(0.02, 1.0 - (v / topSpeed_) * (v / topSpeed_)); };

  // The lap is a loop: run the passes over two laps so the line is crossed at a steady speed.
  std::vector<double> v(n + 1);
  double carry = *std::min_element(cap.begin(), cap.end());
  for (int lap = 0; lap < 2; ++lap) {
    v[0] = std::min(cap[0], carry);
    for (int i = 0; i < n; ++i)
      v[i + 1] = std::min(cap[i + 1], std::sqrt(v[i] * v[i] + 2 * accelAt(v[i]) * step_));
    carry = v[n];
  }
  for (int lap = 0; lap < 2; ++lap) {
    v[n] = std::min(v[n], v[0]);
    for (int i = n; i > 0; --i) v[i - 1] = std::min(v[i - 1], std::sqrt(v[i] * v[i] + 2 * car.decel * step_));
    v[0] = std::min(v[0], v[n]);
  }

  samples_.resize(n + 1);
  times_.assign(n + 1, 0.0);
  for (int i = 0; i <= n; ++i) {
    samples_[i].dist = i * step_;
    samples_[i].speed = v[i];
    if (i > 0) times_[i] = times_[i - 1] + 2 * step_ / (v[i - 1] + v[i]);
  }
  // Pedals from the acceleration each stretch asks for: flat out where the car is at its limit,
  // part throttle through corners, and braking zones that ease off towards the apex.
  for (int i = 0; i < n; ++i) {
    double a = (v[i + 1] * v[i + 1] - v[i] * v[i]) / (2 * step_);
    ProfileSample& s = samples_[i];
    if (a < -1.0) {
      s.brake = 1.0;  // shaped below
    } else if (a > 0.3 || v[i] > 0.97 * topSpeed_) {
      s.throttle = std::clamp(a / accelAt(v[i]), 0.45, 1.0);
    } else {
      s.throttle = -1;  // through a corner at its speed: shaped below
    }
  }
  // Mid-corner the driver balances the car on a light throttle and squeezes it towards the exit.
  for (int i = 0; i < n;) {
    if (samples_[i].throttle >= 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < n && samples_[end].throttle < 0) ++end;
    for (int k = i; k < end; ++k) samples_[k].throttle = 0.25 + 0.35 * (k - i + 1) / (end - i + 1.0);
    i = end;
  }
  for (int i = 0; i < n;) {
    if (samples_[i].brake == 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < n && samples_[end].brake > 0) ++end;
    double len = end - i;
    for (int k = i; k < end; ++k) {
      double x = (k - i) / len;
      samples_[k].brake = x < 0.6 ? 0.96 : 0.96 - 0.75 * (x - 0.6) / 0.4;
    }
    i = end;
  }
  samples_[n].throttle = samples_[0].throttle;
  samples_[n].brake = samples_[0].brake;
}

ProfileSample LapProfile::at(double t) const {
  t = std::clamp(t, 0.0, times_.back());
  auto it = std::upper_bound(times_.begin(), times_.end(), t);
  std::size_t hi = std::min<std::size_t>(it - times_.begin(), times_.size() - 1);
  std::size_t lo = hi == 0 ? 0 : hi - 1;
  double span = times_[hi] - times_[lo];
  double f = span > 0 ? (t - times_[lo]) / span : 0.0;
  const ProfileSample& a = samples_[lo];
  const ProfileSample& b = samples_[hi];
  ProfileSample out;
  out.dist = a.dist + (b.dist - a.dist) * f;
  out.speed = a.speed + (b.speed - a.speed) * f;
  out.throttle = a.throttle;
  out.brake = a.brake;
  return out;
}

double LapProfile::timeAt(double dist) const {
  dist = std::clamp(dist, 0.0, lapLength_);
  std::size_t lo = std::min<std::size_t>(static_cast<std::size_t>(dist / step_), samples_.size() - 2);
  double f = (dist - samples_[lo].dist) / step_;
  return times_[lo] + (times_[lo + 1] - times_[lo]) * f;
}

}  // namespace lmusim
