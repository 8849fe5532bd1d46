#pragma once
// A run of the bench: the shared record and figures, and the sample of the
// model that the bench takes after every tick.
#include "figures.h"
#include "scenario.h"

namespace tavrel::flightbench {

using plots::compute_figures;
using plots::Figures;
using plots::figures_table;
using plots::format_figures;
using plots::RunRecord;
using plots::Sample;
using plots::TimedLine;

// A sample of the model and its axes at its current time.
Sample sample_of(const HeliModel& model, const Ned& wind);

}  // namespace tavrel::flightbench
