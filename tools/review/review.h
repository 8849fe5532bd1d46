#pragma once
// The picture and the figures of a logged flight.
#include <string>

#include "figures.h"
#include "log_reader.h"

namespace tavrel::review {

// The log as the bench's record: a sample per tick, keys and messages as
// events, the latest HOVERING engage as the engage point.
plots::RunRecord to_run_record(const FlightLogData& log, const std::string& title);

// The whole flight against time: attitude and rates, ground velocity and
// drift from the engage point, heading and its target, sticks raw and shaped,
// the axis values, and the modes and the pause.
std::string render_review_svg(const FlightLogData& log, const std::string& title);

// The figures: for each HOVERING engage its drift and settling, then those
// of the whole flight, with what the log lacks (rows skipped or missing).
std::string review_figures(const FlightLogData& log);

}  // namespace tavrel::review
