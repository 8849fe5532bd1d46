#pragma once
// The command line, before anything starts: Tavrel takes its settings from
// config.json and only answers --version and --help.
#include <optional>
#include <string>

namespace tavrel {

// "Tavrel 0.1.0": the first console line at start and the answer to --version.
std::string version_line();

// What the arguments ask for: nothing (the program starts; no value), or an
// answer printed here and the exit code to end with at once: 0 for --version
// and --help, 2 for anything else, which is named on standard error.
std::optional<int> answer_command_line(int argc, const char* const* argv);

}  // namespace tavrel
