#pragma once
// Console output shared by every thread: whole lines, in the order they were
// handed over, each written and flushed by one writer thread. Handing a line
// over never waits for the console, so a console that stops taking output (a
// selection in the window, a pipe nobody reads) cannot hold up the caller.
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace tavrel::platform {

// What a line is worth when the console falls behind.
enum class LineKind {
  Message,  // operator messages, warnings, errors, the hand-over line, tones: never dropped
  Report,   // the headless backend's axis reports ("@axis"), 150 a second
  Status,   // the status line: the next one comes within a second
};

// Lines waiting for the writer, at most. When one more arrives, the oldest
// waiting status line goes first; if there is none, a status line is not
// queued, a report pushes out the oldest waiting report, and a message is
// queued all the same.
inline constexpr std::size_t kConsoleQueueLines = 1024;

// Queues `line` for the writer, which writes it with a line end to standard
// output and flushes it. Never waits for the console.
void console_line(std::string_view line, LineKind kind = LineKind::Message);

// Waits until every line queued before the call has been written (or
// dropped). False when that takes longer than `seconds`.
bool flush_console(double seconds = std::numeric_limits<double>::infinity());

// Tests divert the console into a function of their own; an empty function
// restores standard output. The sink runs on the writer thread. Lines queued
// before the call are written to the sink in force before it (the call waits
// for them). Returns the sink that was in force.
using ConsoleSink = std::function<void(std::string_view line)>;
ConsoleSink set_console_sink(ConsoleSink sink);

// Sees every line handed to console_line, on the caller's thread, whether or
// not the line is then queued (the flight log keeps the messages). Must not
// print. An empty function removes it.
using ConsoleTap = std::function<void(std::string_view line, LineKind kind)>;
void set_console_tap(ConsoleTap tap);

}  // namespace tavrel::platform
