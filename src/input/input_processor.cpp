#include "input/input_processor.h"

#include <cmath>

#include "state/utils.h"

namespace tavrel {

InputProcessor::InputProcessor(double expo_cyclic_, double expo_rudder_, double rate_up, double rate_down,
                               double dither_threshold_, double dither_amplitude_)
    : expo_cyclic(expo_cyclic_),
      expo_rudder(expo_rudder_),
      max_rate_up(rate_up),
      max_rate_down(rate_down),
      dither_threshold(dither_threshold_),
      dither_amplitude(dither_amplitude_),
      _prev_output{{"cyclic_x", 0.0}, {"cyclic_y", 0.0}, {"rudder", 0.0}} {}

void InputProcessor::set_manual(double cyclic_x, double cyclic_y, double rudder) {
  manual_cyclic_x = cyclic_x;
  manual_cyclic_y = cyclic_y;
  manual_rudder = rudder;
}

void InputProcessor::update(double dt) {
  _smoothed_cyclic_x = _rate_limit(manual_cyclic_x, _smoothed_cyclic_x, dt);
  _smoothed_cyclic_y = _rate_limit(manual_cyclic_y, _smoothed_cyclic_y, dt);
  _smoothed_rudder = _rate_limit(manual_rudder, _smoothed_rudder, dt);
  input_cyclic_x = apply_curve(_smoothed_cyclic_x, expo_cyclic);
  input_cyclic_y = apply_curve(_smoothed_cyclic_y, expo_cyclic);
  input_rudder = apply_curve(_smoothed_rudder, expo_rudder);
}

double InputProcessor::_rate_limit(double target, double current, double dt) const {
  if (sign(target) != sign(current) && std::abs(current) > 0.001) {
    // Reversal (or release): back to exactly zero before the other side.
    double step = -current;
    const double limit = max_rate_down * dt;
    if (std::abs(step) > std::abs(limit)) step = sign(step) * std::abs(limit);
    return current + step;
  }
  const double rate = std::abs(target) < std::abs(current) ? max_rate_down : max_rate_up;
  const double limit = rate * dt;
  double step = target - current;
  if (std::abs(step) > std::abs(limit)) step = sign(step) * std::abs(limit);
  return current + step;
}

double InputProcessor::apply_output_dither(const std::string& name, double value) {
  const auto it = _prev_output.find(name);
  const double prev = it == _prev_output.end() ? 0.0 : it->second;
  if (std::abs(prev - value) < dither_threshold) value += draw(-dither_amplitude, dither_amplitude);
  _prev_output[name] = value;
  return value;
}

double InputProcessor::draw(double lo, double hi) {
  return random_draw ? random_draw(lo, hi) : uniform_random(lo, hi);
}

void InputProcessor::reset_dither() {
  for (auto& [name, value] : _prev_output) value = 0.0;
}

}  // namespace tavrel
