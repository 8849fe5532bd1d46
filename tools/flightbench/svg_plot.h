#pragma once
// One picture of a run: drift, attitude, heading, the three axes and the wind
// against time, with the pilot's actions marked.
#include <filesystem>
#include <string>

#include "flight_record.h"

namespace tavrel::flightbench {

std::string render_svg(const RunRecord& run, const Figures& figures);

// Writes render_svg to `path`; throws std::runtime_error when it cannot.
void write_svg(const std::filesystem::path& path, const RunRecord& run, const Figures& figures);

}  // namespace tavrel::flightbench
