#include "platform/console.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavrel::platform {
namespace {

struct Entry {
  std::string text;
  LineKind kind;
  std::uint64_t number;  // order of arrival
};

struct Console {
  std::mutex mutex;
  std::condition_variable queued;    // a line is waiting for the writer
  std::condition_variable finished;  // a line was written or dropped
  std::deque<Entry> waiting;         // guarded by mutex, in order of arrival
  std::uint64_t next_number = 0;     // guarded by mutex
  std::optional<std::uint64_t> writing;  // the line in the writer's hands; guarded by mutex
  bool writer_started = false;       // guarded by mutex
  // Guarded by mutex; replaced only while no line is waiting or being
  // written, so the writer may call it with the mutex released.
  ConsoleSink sink;
  std::shared_ptr<const ConsoleTap> tap;  // guarded by mutex; called with it released
};

Console& console() {
  // Never destroyed: the writer and other background threads run until the
  // process ends.
  static Console* c = new Console;
  return *c;
}

// The first line not yet written or dropped; next_number when there is none.
std::uint64_t first_unfinished(const Console& c) {
  if (c.writing) return *c.writing;
  if (!c.waiting.empty()) return c.waiting.front().number;
  return c.next_number;
}

bool drop_oldest(Console& c, LineKind kind) {
  const auto it = std::find_if(c.waiting.begin(), c.waiting.end(), [kind](const Entry& e) { return e.kind == kind; });
  if (it == c.waiting.end()) return false;
  c.waiting.erase(it);
  return true;
}

// Makes room in a full queue for a line of `kind`. False when that line
// itself is the one to drop.
bool make_room(Console& c, LineKind kind) {
  if (drop_oldest(c, LineKind::Status)) return true;
  switch (kind) {
    case LineKind::Status:
      return false;
    case LineKind::Report:
      return drop_oldest(c, LineKind::Report);
    case LineKind::Message:
      // Nothing may drop it and nothing may wait for the console: it goes
      // beyond the bound. Messages come at the pace of key presses.
      drop_oldest(c, LineKind::Report);
      return true;
  }
  return true;
}

void write_line(const ConsoleSink* sink, const std::string& text) {
  if (sink != nullptr) {
    try {
      (*sink)(text);
    } catch (...) {
      // A sink that fails loses its line, not the console.
    }
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void run_writer(Console& c) {
  std::unique_lock<std::mutex> lock(c.mutex);
  for (;;) {
    c.queued.wait(lock, [&c] { return !c.waiting.empty(); });
    Entry entry = std::move(c.waiting.front());
    c.waiting.pop_front();
    c.writing = entry.number;
    const ConsoleSink* sink = c.sink ? &c.sink : nullptr;
    lock.unlock();
    write_line(sink, entry.text);
    lock.lock();
    c.writing.reset();
    c.finished.notify_all();
  }
}

}  // namespace

void console_line(std::string_view line, LineKind kind) {
  Console& c = console();
  std::shared_ptr<const ConsoleTap> tap;
  bool keep = false;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    tap = c.tap;
    if (!c.writer_started) {
      std::thread([&c] { run_writer(c); }).detach();
      c.writer_started = true;
    }
    const std::uint64_t number = c.next_number++;
    const bool full = c.waiting.size() >= kConsoleQueueLines;
    keep = !full || make_room(c, kind);
    if (full) c.finished.notify_all();  // a line was dropped
    if (keep) c.waiting.push_back(Entry{std::string(line), kind, number});
  }
  if (tap) (*tap)(line, kind);
  if (keep) c.queued.notify_one();
}

void set_console_tap(ConsoleTap tap) {
  Console& c = console();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.tap = tap ? std::make_shared<const ConsoleTap>(std::move(tap)) : nullptr;
}

bool flush_console(double seconds) {
  Console& c = console();
  std::unique_lock<std::mutex> lock(c.mutex);
  const std::uint64_t last = c.next_number;
  const auto done = [&c, last] { return first_unfinished(c) >= last; };
  if (!(seconds > 0)) return done();
  if (seconds >= 1e9) {  // for ever, infinity included
    c.finished.wait(lock, done);
    return true;
  }
  return c.finished.wait_for(lock, std::chrono::duration<double>(seconds), done);
}

ConsoleSink set_console_sink(ConsoleSink sink) {
  Console& c = console();
  std::unique_lock<std::mutex> lock(c.mutex);
  c.finished.wait(lock, [&c] { return first_unfinished(c) >= c.next_number; });
  ConsoleSink previous = std::move(c.sink);
  c.sink = std::move(sink);
  return previous;
}

}  // namespace tavrel::platform
