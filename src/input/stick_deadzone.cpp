#include "input/stick_deadzone.h"

#include <cmath>

namespace tavrel {

double apply_deadzone(double value, double deadzone) {
  if (!(deadzone > 0.0)) return value;
  const double magnitude = std::abs(value);
  if (magnitude <= deadzone) return 0.0;
  return std::copysign((magnitude - deadzone) / (1.0 - deadzone), value);
}

}  // namespace tavrel
