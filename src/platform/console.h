#pragma once
// Console output shared by every thread: whole lines, flushed as they are written.
#include <functional>
#include <string>
#include <string_view>

namespace tavrel::platform {

// Writes `line` and a line end to standard output and flushes it. Lines from
// different threads never interleave.
void console_line(std::string_view line);

// Tests divert the console into a function of their own; an empty function
// restores standard output. Returns the sink that was in force.
using ConsoleSink = std::function<void(std::string_view line)>;
ConsoleSink set_console_sink(ConsoleSink sink);

}  // namespace tavrel::platform
