#include "state/utils.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>

namespace tavrel {

double sign(double x) {
  if (std::isnan(x)) return x;
  if (x > 0.0) return 1.0;
  if (x < 0.0) return -1.0;
  return 0.0;
}

double EMA::update(double x) {
  const double next = inited ? alpha * x + (1.0 - alpha) * y : x;
  // A NaN or infinity taken in would stay in the average for good.
  if (!std::isfinite(next)) return y;
  y = next;
  inited = true;
  return y;
}

double apply_curve(double x, double expo) { return x * std::pow(std::abs(x), expo); }

HeadingFrame world_to_body_velocity(double Vx, double Vy, double Vz, double /*pitch*/, double /*roll*/,
                                    double yaw) {
  const double c = std::cos(-yaw);
  const double s = std::sin(-yaw);
  return HeadingFrame{c * Vx - s * Vz, s * Vx + c * Vz, Vy};
}

namespace {

// printf's fixed-point text of `v`, however long: 1e308 has 309 digits before the point.
std::string printf_fixed(const char* format, int decimals, double v) {
  const int length = std::snprintf(nullptr, 0, format, decimals, v);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, decimals, v);
  text.pop_back();
  return text;
}

}  // namespace

std::string format_signed(double v, int decimals) {
  if (v == 0.0) v = 0.0;  // a negative zero is zero: "+0.00"
  return printf_fixed("%+.*f", decimals, v);
}

std::string format_fixed(double v, int decimals) { return printf_fixed("%.*f", decimals, v); }

double clamp(double x, double lo, double hi) {
  const double upper = x < hi ? x : hi;
  return upper > lo ? upper : lo;
}

int norm_to_vjoy(double v, double full_deflection_factor) {
  v = clamp(v, -1.0, 1.0);
  if (v == -1.0 || v == 1.0) v *= full_deflection_factor;
  return static_cast<int>((v + 1.0) * 0.5 * 32767.0);
}

int norm_to_vjoy(double v) {
  // Only the ends need the factor; drawing it for every write would cost a lock.
  const double c = clamp(v, -1.0, 1.0);
  if (c == -1.0 || c == 1.0) return norm_to_vjoy(c, uniform_random(0.95, 1.0));
  return norm_to_vjoy(c, 1.0);
}

namespace {

struct RandomSource {
  std::mutex m;
  std::mt19937_64 engine{std::random_device{}()};
};

RandomSource& random_source() {
  static RandomSource source;
  return source;
}

}  // namespace

double uniform_random(double lo, double hi) {
  RandomSource& r = random_source();
  std::lock_guard<std::mutex> lock(r.m);
  // uniform_real_distribution gives [lo, hi); the closed end has probability zero anyway.
  return std::uniform_real_distribution<double>(lo, hi)(r.engine);
}

void seed_random(unsigned long long seed) {
  RandomSource& r = random_source();
  std::lock_guard<std::mutex> lock(r.m);
  r.engine.seed(seed);
}

}  // namespace tavrel
