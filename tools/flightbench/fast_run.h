#pragma once
// Runs a scenario against the program in this process, faster than real time:
// the program's own loop, control step, keys and stick path on the headless
// backend, with a clock whose sleep moves the model on.
#include <filesystem>
#include <functional>
#include <vector>

#include "flight_record.h"
#include "scenario.h"

namespace tavrel {
class Tavrel;
}

namespace tavrel::flightbench {

struct FastOptions {
  bool keep_program_lines = false;  // keep the program's console lines (status, messages)
  bool keep_telemetry = false;      // keep every telemetry line the program takes
  std::vector<ExportSign> flipped_signs;  // export sign constants the wrong way round
  HeliParams params;
  std::filesystem::path flight_log;  // when set, the program writes its flight log here (throws when it cannot)
  // Called after every tick with the controller (its lock free) and the sample just taken.
  std::function<void(const Tavrel&, const Sample&)> after_tick;
};

RunRecord run_fast(const Scenario& scenario, const FastOptions& options = {});

// The bench programs' --flip: adds the sign constant called `name` to
// `flips`, or says on stderr that there is none and returns false.
bool add_flip(const char* name, std::vector<ExportSign>& flips);

}  // namespace tavrel::flightbench
