#include "platform/console.h"

#include <cstdio>
#include <mutex>

namespace tavrel::platform {
namespace {

std::mutex& console_mutex() {
  // Never destroyed: background threads may print while the process exits.
  static std::mutex* m = new std::mutex;
  return *m;
}

ConsoleSink& current_sink() {
  static ConsoleSink* sink = new ConsoleSink;
  return *sink;
}

}  // namespace

void console_line(std::string_view line) {
  std::lock_guard<std::mutex> lock(console_mutex());
  if (current_sink()) {
    current_sink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

ConsoleSink set_console_sink(ConsoleSink sink) {
  std::lock_guard<std::mutex> lock(console_mutex());
  ConsoleSink previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

}  // namespace tavrel::platform
