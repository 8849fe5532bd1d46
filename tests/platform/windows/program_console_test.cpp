// tavrel.exe with its console output blocked.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/windows/test_support.h"

namespace tavrel::test {
namespace {

constexpr double kStartLimit = 60.0;  // [s] Wine can be slow to start a program
constexpr double kSettle = 1.5;       // [s] after the first axis write: the status line is due by then
constexpr double kBlocked = 5.0;      // [s] the window in which the axis writes are counted
// The loop writes 3 axes about 48 times a second. Any second with fewer than
// this many writes (5 ticks) means the loop stopped; a loop that waits for the
// console writes none at all once its first status line is due.
constexpr int kLeastPerSecond = 15;

std::filesystem::path program() { return std::filesystem::absolute(TAVREL_PROGRAM); }
std::filesystem::path stand_in() { return std::filesystem::absolute(TAVREL_VJOY_DOUBLE); }

double counter_seconds() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Times of the stand-in's SetAxis calls, on the performance counter [s].
std::vector<double> axis_write_times(const std::filesystem::path& log) {
  std::vector<double> times;
  for (const auto& line : read_lines(log)) {
    std::istringstream in(line);
    std::string call;
    long value = 0;
    unsigned device = 0;
    std::string usage;
    double at = 0.0;
    if (in >> call >> value >> device >> usage >> at && call == "SetAxis") times.push_back(at);
  }
  return times;
}

// A pipe whose buffer is full: the write end refuses more until the read end
// is read.
struct FullPipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  std::size_t filled = 0;

  FullPipe() {
    if (!CreatePipe(&read, &write, nullptr, 4096)) throw std::runtime_error("CreatePipe failed");
    DWORD no_wait = PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(write, &no_wait, nullptr, nullptr)) throw std::runtime_error("no PIPE_NOWAIT");
    const std::string chunk = "filler line, written before the program started\n";
    for (int i = 0; i < 1 << 16; ++i) {
      DWORD written = 0;
      if (!WriteFile(write, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) || written == 0) break;
      filled += written;
    }
    DWORD wait = PIPE_WAIT;
    SetNamedPipeHandleState(write, &wait, nullptr, nullptr);
  }
  ~FullPipe() {
    if (write != nullptr) CloseHandle(write);
    CloseHandle(read);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  // Reads until `text` has arrived or `seconds` have passed; everything read.
  std::string drain_until(const std::string& text, double seconds) {
    std::string out;
    const double end = counter_seconds() + seconds;
    char buffer[4096];
    while (out.find(text) == std::string::npos && counter_seconds() < end) {
      DWORD available = 0;
      if (!PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        Sleep(20);
        continue;
      }
      DWORD n = 0;
      if (!ReadFile(read, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
      out.append(buffer, n);
    }
    return out;
  }
};

// A folder with the program, the stand-in driver library and a configuration
// on a free port, with keys that no other test types (a pause key held by
// another test would stop the axis writes).
std::filesystem::path program_folder(const std::string& name) {
  const auto folder = scratch_dir(name);
  std::filesystem::copy_file(program(), folder / "tavrel.exe");
  std::filesystem::copy_file(stand_in(), folder / "vJoyInterface.dll");
  std::ofstream(folder / "config.json", std::ios::binary)
      << "{\"UDP_PORT\": " << free_udp_port()
      << R"(, "TOGGLE_CYCLIC_HOTKEY": "F22", "TOGGLE_RUDDER_HOTKEY": "F23", "TOGGLE_PAUSE_HOTKEY": "F24"})";
  return folder;
}

// The time of the program's first axis write, once it has made one; 0 if it
// made none within the start limit.
double first_axis_write(const std::filesystem::path& log) {
  for (double waited = 0.0; waited < kStartLimit; waited += 0.05) {
    const auto times = axis_write_times(log);
    if (!times.empty()) return times.front();
    Sleep(50);
  }
  return 0.0;
}

// Its standard output a pipe that is full before it starts, as a console is
// while a selection is open in its window: its first console write cannot
// complete until the pipe is read. The loop must go on writing the axes.
TEST(ProgramConsole, TheAxesAreWrittenAllTheTimeTheConsoleTakesNothing) {
  const auto folder = program_folder("blocked stdout");
  const auto log = folder / "vjoy_calls.log";

  FullPipe pipe;
  ASSERT_GT(pipe.filled, 0u);
  ChildProcess child(folder / "tavrel.exe", folder, pipe.write);
  CloseHandle(pipe.write);  // the program holds its own copy
  pipe.write = nullptr;

  // The window starts once the program runs and its first status line is due.
  const double first_write = first_axis_write(log);
  ASSERT_GT(first_write, 0.0) << "the program wrote no axis within " << kStartLimit << " s";
  const double from = first_write + kSettle;
  const double to = from + kBlocked;
  while (counter_seconds() < to + 0.1) Sleep(50);

  std::vector<int> per_second(static_cast<std::size_t>(kBlocked), 0);
  for (double t : axis_write_times(log)) {
    if (t >= from && t < to) ++per_second[static_cast<std::size_t>(t - from)];
  }
  int total = 0;
  for (std::size_t s = 0; s < per_second.size(); ++s) {
    EXPECT_GE(per_second[s], kLeastPerSecond) << "second " << s << " of the blocked console";
    total += per_second[s];
  }
  std::printf("axis writes while standard output was blocked: %.1f a second (%d in %.0f s)\n", total / kBlocked,
              total, kBlocked);
  EXPECT_EQ(child.wait_exit(0.0), std::nullopt) << "the program ended";

  // Once the pipe is read, the lines come out whole and in order.
  const std::string output = pipe.drain_until("\n Vf=", 30.0);
  const std::string after_filler = output.substr(std::min(output.size(), pipe.filled));
  EXPECT_NE(after_filler.find("[WARN] "), std::string::npos) << after_filler;
  EXPECT_NE(after_filler.find("\n Vf="), std::string::npos) << after_filler;
  std::istringstream lines(after_filler);
  for (std::string line; std::getline(lines, line);) {
    if (lines.eof()) break;  // the last may still be on its way
    EXPECT_TRUE(line.rfind("[INFO] Tavrel ", 0) == 0 || line.rfind("[WARN] ", 0) == 0 || line.rfind(" Vf=", 0) == 0)
        << line;
  }
}

}  // namespace
}  // namespace tavrel::test
