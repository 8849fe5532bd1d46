#include "flightlog/flight_log.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

namespace tavrel::flightlog {
namespace {

const char* kModeNames[3] = {"OFF", "ON", "HOVERING"};

bool is_log_name(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  auto ends_with = [&name](std::string_view tail) {
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Only what this program names: "YYYY-MM-DD_hh-mm-ss" and maybe "-N", then .csv.gz.
  return ends_with(".csv.gz") && name.size() >= 26 && name[4] == '-' && name[10] == '_';
}

// One complete gzip member of `text`, so that the file is whole after every
// flush: a program killed or a machine switched off leaves a file that gzip,
// zcat and every library read to its last flush.
bool gzip_member(const std::string& text, std::string& out) {
  z_stream z{};
  // 15 + 16: a gzip wrapper; level 6, the usual one.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&z, static_cast<uLong>(text.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return status == Z_STREAM_END;
}

}  // namespace

std::optional<LogSink> open_gzip_sink(const std::filesystem::path& path, std::string& error) {
  struct File {
    std::ofstream out;
    std::string pending;  // text not yet compressed
    std::string member;
    int error = 0;  // errno of the last failure
  };
  auto file = std::make_shared<File>();
  errno = 0;
  file->out.open(path, std::ios::binary | std::ios::trunc);
  if (!file->out) {
    error = errno ? std::generic_category().message(errno) : "cannot create the file";
    return std::nullopt;
  }
  LogSink sink;
  sink.name = path.string();
  sink.write = [file](std::string_view bytes) {
    file->pending.append(bytes);
    return true;
  };
  sink.flush = [file] {
    if (file->pending.empty()) return true;
    if (!gzip_member(file->pending, file->member)) {
      file->error = ENOMEM;
      return false;
    }
    errno = 0;
    file->out.write(file->member.data(), static_cast<std::streamsize>(file->member.size()));
    file->out.flush();
    if (!file->out) {
      file->error = errno;
      return false;
    }
    file->pending.clear();
    return true;
  };
  sink.still_there = [path] {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  };
  sink.last_error = [file] { return file->error ? std::generic_category().message(file->error) : std::string(); };
  sink.close = [file] { file->out.close(); };
  return sink;
}

void prune_folder(const std::filesystem::path& folder, std::uintmax_t budget) {
  namespace fs = std::filesystem;
  struct Entry {
    fs::path path;
    std::uintmax_t size;
  };
  std::vector<Entry> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (!it->is_regular_file(size_ec) || !is_log_name(it->path())) continue;
    const std::uintmax_t size = it->file_size(size_ec);
    if (!size_ec) files.push_back(Entry{it->path(), size});
  }
  // The names are the start times, so the newest sort last.
  std::sort(files.begin(), files.end(),
            [](const Entry& a, const Entry& b) { return a.path.filename() > b.path.filename(); });
  std::uintmax_t kept = 0;
  for (const Entry& e : files) {
    if (kept + e.size <= budget) {
      kept += e.size;
      continue;
    }
    budget = kept;  // nothing older stays once one is removed
    fs::remove(e.path, ec);
  }
}

std::string file_name_for(long long when) {
  const std::time_t t = static_cast<std::time_t>(when);
  const std::tm* local = std::localtime(&t);  // start-up only, before any other caller
  char buf[40] = "unknown-time";
  if (local) std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", local);
  return std::string(buf) + ".csv.gz";
}

FlightLog::FlightLog(LogSink sink, std::function<void(std::string_view)> warn)
    : seed(std::random_device{}() * 0x100000000ull + std::random_device{}()),
      sink_(std::move(sink)),
      warn_(std::move(warn)),
      ring_(kQueueRows),
      engine_(seed) {
  buffer_ = header_row();
  writer_ = std::thread([this] { run_writer(); });
}

FlightLog::~FlightLog() {
  {
    std::lock_guard<std::mutex> guard(wake_mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  writer_.join();
  if (sink_.close) sink_.close();
}

std::unique_ptr<FlightLog> FlightLog::open_in(const std::filesystem::path& folder, long long local_start_time,
                                              std::function<void(std::string_view)> warn) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    warn("[WARN] Flight log: cannot create the folder " + folder.string() + " (" +
         (ec ? ec.message() : std::string("a file of that name is in the way")) +
         "). No flight log for this run; the flight goes on. Check that the program's folder may be written to.");
    return nullptr;
  }
  prune_folder(folder, kFolderBudget);
  const std::string name = file_name_for(local_start_time);
  fs::path path = folder / name;
  // Two starts within one second get their own files.
  for (int n = 2; fs::exists(path, ec) && n < 100; ++n) {
    path = folder / (name.substr(0, name.size() - 7) + "-" + std::to_string(n) + ".csv.gz");
  }
  std::string error;
  std::optional<LogSink> sink = open_gzip_sink(path, error);
  if (!sink) {
    warn("[WARN] Flight log: cannot create " + path.string() + " (" + error +
         "). No flight log for this run; the flight goes on. Check that the program's folder may be written to.");
    return nullptr;
  }
  return std::make_unique<FlightLog>(std::move(*sink), std::move(warn));
}

TickRecord* FlightLog::begin_tick() {
  slot_open_ = false;
  pending_draw_count_.store(0, std::memory_order_relaxed);
  if (stopped.load(std::memory_order_relaxed)) return nullptr;
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (head - tail_.load(std::memory_order_acquire) >= ring_.size()) {
    dropped_rows.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  slot_open_ = true;
  TickRecord& r = ring_[head % ring_.size()];
  r.tick = next_tick.load(std::memory_order_relaxed);
  return &r;
}

double FlightLog::draw(double lo, double hi) {
  pending_draw_count_.fetch_add(1, std::memory_order_relaxed);
  return draw_from(engine_, lo, hi);
}

void FlightLog::commit_tick() {
  if (!slot_open_) return;
  slot_open_ = false;
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  TickRecord& r = ring_[head % ring_.size()];
  r.draw_count = pending_draw_count_.load(std::memory_order_relaxed);
  head_.store(head + 1, std::memory_order_release);
}

void FlightLog::event(std::string_view kind, std::string_view text) {
  if (stopped.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(events_mutex_);
  events_.push_back(Event{next_tick.load(), std::string(kind), std::string(text)});
}

bool FlightLog::drain(double seconds) {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  // A round that begins after this call has taken everything handed over before it.
  const std::uint64_t target = rounds_ + 2;
  drain_wanted_ = true;
  wake_.notify_all();
  const auto done = [&] { return rounds_ >= target || quit_; };
  if (seconds >= 1e9) {
    wake_.wait(lock, done);
  } else if (!wake_.wait_for(lock, std::chrono::duration<double>(seconds), done)) {
    return false;
  }
  return !stopped.load();
}

std::string FlightLog::reason() const {
  const std::string why = sink_.last_error ? sink_.last_error() : std::string();
  return why.empty() ? std::string(" (is the disk full?)") : " (" + why + ")";
}

void FlightLog::fail(const std::string& what) {
  stopped.store(true);
  warn_("[WARN] Flight log: " + what + ". The log stops here for this run; the flight goes on.");
}

void FlightLog::run_writer() {
  auto last_flush = std::chrono::steady_clock::now();
  for (;;) {
    bool quitting = false;
    {
      std::unique_lock<std::mutex> lock(wake_mutex_);
      wake_.wait_for(lock, std::chrono::duration<double>(kWriterPeriod), [&] { return quit_ || drain_wanted_; });
      quitting = quit_;
    }
    const auto now = std::chrono::steady_clock::now();
    bool flush_now = quitting || now - last_flush >= std::chrono::duration<double>(kFlushPeriod);
    {
      std::lock_guard<std::mutex> guard(wake_mutex_);
      if (drain_wanted_) flush_now = true;
      drain_wanted_ = false;
    }
    if (!stopped.load()) {
      if (flush_now) last_flush = now;
      write_round(flush_now);
    }
    {
      std::lock_guard<std::mutex> guard(wake_mutex_);
      ++rounds_;
    }
    wake_.notify_all();
    if (quitting) return;
  }
}

bool FlightLog::write_round(bool flush_now) {
  {
    std::lock_guard<std::mutex> guard(events_mutex_);
    for (Event& e : events_) waiting_events_.push_back(std::move(e));
    events_.clear();
  }
  auto write_events_up_to = [this](long long tick, std::optional<double> t) {
    std::size_t n = 0;
    while (n < waiting_events_.size() && waiting_events_[n].tick <= tick) {
      append_event_row(buffer_, waiting_events_[n].tick, t, waiting_events_[n].kind, waiting_events_[n].text);
      ++n;
    }
    waiting_events_.erase(waiting_events_.begin(), waiting_events_.begin() + static_cast<std::ptrdiff_t>(n));
  };

  const std::uint64_t head = head_.load(std::memory_order_acquire);
  std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  for (; tail != head; ++tail) {
    const TickRecord& r = ring_[tail % ring_.size()];
    if (r.tick > expected_tick_) {
      const long long missing = r.tick - expected_tick_;
      append_event_row(buffer_, r.tick, r.t, "gap",
                       std::to_string(missing) + " rows missing (ticks " + std::to_string(expected_tick_) + " to " +
                           std::to_string(r.tick - 1) + "): the disk was too slow");
    }
    expected_tick_ = r.tick + 1;
    write_events_up_to(r.tick, r.t);
    if (previous_ && previous_->cyclic_mode != r.cyclic_mode && r.cyclic_mode >= 0 && r.cyclic_mode <= 2) {
      append_event_row(buffer_, r.tick, r.t, "mode", std::string("cyclic ") + kModeNames[r.cyclic_mode]);
    }
    if (previous_ && previous_->rudder_enabled != r.rudder_enabled) {
      append_event_row(buffer_, r.tick, r.t, "mode", r.rudder_enabled ? "rudder ON" : "rudder OFF");
    }
    append_tick_row(buffer_, r);
    previous_ = r;
    // The slot is free for the loop once its row is in the buffer.
    tail_.store(tail + 1, std::memory_order_release);
  }
  bool quitting = false;
  {
    std::lock_guard<std::mutex> guard(wake_mutex_);
    quitting = quit_;
  }
  // At the end the last events have no tick row to wait for.
  if (quitting) write_events_up_to(next_tick.load() + 1, std::nullopt);

  if (!buffer_.empty()) {
    if (!sink_.write(buffer_)) {
      fail("cannot write " + sink_.name + reason());
      return false;
    }
    buffer_.clear();
  }
  if (flush_now) {
    if (!sink_.flush()) {
      fail("cannot write " + sink_.name + reason());
      return false;
    }
    if (sink_.still_there && !sink_.still_there()) {
      fail(sink_.name + " was removed");
      return false;
    }
  }
  return true;
}

}  // namespace tavrel::flightlog
