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

// Lets the calling thread run ahead of normal-priority threads, so that a
// simulator that keeps every core busy cannot hold it up. Only for threads
// that sleep almost all the time, and only once their start-up hand-shakes
// are over. Does nothing where raising a priority needs privileges (POSIX).
void raise_thread_priority();

// Whether this process has a console window of its own that nobody else
// shares, with the keyboard and the screen really on it: a program started
// by double click, or by dropping a file onto it, whose window closes as it
// ends. Never for a program started from a command prompt, with pipes or
// without input (and never on POSIX systems).
bool console_is_own_window();

}  // namespace tavrel::platform
