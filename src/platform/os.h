#pragma once
// Operating-system facilities that every backend shares: the executable's
// folder, the monotonic clock, sleeping and the end of the program. One implementation per operating system
// (posix/, windows/).
#include <filesystem>
#include <functional>

namespace tavrel::platform {

// Folder that holds the running executable (not the working directory).
// Throws std::runtime_error when the system cannot tell.
std::filesystem::path executable_dir();

// Seconds on a clock that only ever moves forward at a steady rate, from an
// arbitrary origin. Every interval the program measures comes from it: a step
// of the system's time of day (a time sync, a resume from sleep) never shows.
double monotonic_now();

// Sleeps at least `seconds` (nothing for zero or less), as precisely as the
// system allows.
void sleep_seconds(double seconds);

// Lets the calling thread run ahead of normal-priority threads, so that a
// simulator that keeps every core busy cannot hold it up. Only for threads
// that sleep almost all the time, and only once their start-up hand-shakes
// are over. Does nothing where raising a priority needs privileges (POSIX).
void raise_thread_priority();

// Catches the requests to end the program: Ctrl+C, Ctrl+Break, the console
// window closed, log-off and shut-down (Windows console events); SIGINT,
// SIGTERM and SIGHUP (POSIX). Called by main first of all, before any thread
// is started. Until on_termination names what to do, a request ends the
// program at once, after its console lines (at most 1 s), with exit code 0.
void catch_termination();

// What to do first when the program is asked to end: `handler` runs once, on a
// thread of its own; then the console lines queued so far go out (at most
// 1 s) and the process ends with exit code 0, whatever the other threads do.
void on_termination(std::function<void()> handler);

// How long the lines of an ending program may take to reach the console.
inline constexpr double kTerminationFlushLimit = 1.0;  // [s]

// Whether this process has a console window of its own that nobody else
// shares, with the keyboard and the screen really on it: a program started
// by double click, or by dropping a file onto it, whose window closes as it
// ends. Never for a program started from a command prompt, with pipes or
// without input (and never on POSIX systems).
bool console_is_own_window();

}  // namespace tavrel::platform
