#pragma once
// Operating-system facilities that every backend shares: the executable's
// folder, the wall clock and sleeping. One implementation per operating system
// (posix/, windows/).
#include <filesystem>

namespace tavrel::platform {

// Folder that holds the running executable (not the working directory).
// Throws std::runtime_error when the system cannot tell.
std::filesystem::path executable_dir();

// Seconds since 1970-01-01 00:00 UTC, as a double.
double wall_clock_now();

// Sleeps at least `seconds` (nothing for zero or less), as precisely as the
// system allows.
void sleep_seconds(double seconds);

}  // namespace tavrel::platform
