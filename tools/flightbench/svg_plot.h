#pragma once
// The bench's picture of a run: the shared chart of a flight.
#include "flight_record.h"
#include "svg_chart.h"

namespace tavrel::flightbench {

using plots::render_svg;
using plots::write_svg;

}  // namespace tavrel::flightbench
