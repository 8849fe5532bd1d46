#include "platform/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/console_capture.h"
#include "support/console_gate.h"

namespace tavrel::platform {
namespace {

using testing::ConsoleCapture;
using testing::ConsoleGate;

// Runs `work` on a thread of its own. True when it finishes within a bound
// far beyond any machine's pace: a `work` that waits for a stuck console
// never finishes, and the test then fails instead of hanging.
template <typename Work>
bool finishes(ConsoleGate& gate, Work work) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
  gate.open();  // lets it end
  done.wait();
  return false;
}

TEST(Console, LinesFromManyThreadsArriveWholeAndEachThreadsInOrder) {
  ConsoleCapture capture;
  constexpr int kThreads = 4;
  constexpr int kLines = 600;  // together beyond the queue's bound: messages are never dropped
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) console_line("thread " + std::to_string(t) + " line " + std::to_string(n));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    int t = -1;
    int n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &n), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(n, next[static_cast<std::size_t>(t)]++) << line;
  }
}

TEST(Console, WhenTheConsoleIsStuckNothingWaitsStatusLinesGoFirstThenReportsAndMessagesStay) {
  ConsoleGate gate;
  gate.block_writer("stuck here");
  std::vector<std::string> expected{"stuck here"};
  ASSERT_TRUE(finishes(gate, [&expected] {
    // A full queue: one status line in ten, the rest reports.
    for (std::size_t i = 0; i < kConsoleQueueLines; ++i) {
      if (i % 10 == 0) {
        console_line("status " + std::to_string(i), LineKind::Status);
      } else {
        console_line("report " + std::to_string(i), LineKind::Report);
      }
    }
    // Reports push out the status lines, oldest first; messages then push out
    // the oldest reports, and go beyond the bound once none is left to push.
    const std::size_t statuses = (kConsoleQueueLines + 9) / 10;
    for (std::size_t i = 0; i < statuses; ++i) console_line("late report " + std::to_string(i), LineKind::Report);
    const std::size_t messages = kConsoleQueueLines + 50;
    for (std::size_t i = 0; i < messages; ++i) console_line("message " + std::to_string(i));
    // A status line or report that finds only messages is not queued.
    console_line("late status", LineKind::Status);
    console_line("last report", LineKind::Report);
    for (std::size_t i = 0; i < messages; ++i) expected.push_back("message " + std::to_string(i));
  }));
  EXPECT_FALSE(flush_console(0.05));  // still stuck
  gate.open();
  EXPECT_TRUE(flush_console());
  EXPECT_EQ(gate.lines(), expected);
}

TEST(Console, DropsKeepTheOrderAndTheNewestStatusLine) {
  ConsoleGate gate;
  gate.block_writer("stuck here");
  ASSERT_TRUE(finishes(gate, [] {
    console_line("first message");
    for (std::size_t i = 0; i + 3 < kConsoleQueueLines; ++i) console_line("report", LineKind::Report);
    console_line("status 1", LineKind::Status);
    console_line("status 2", LineKind::Status);  // the queue is full from here on
    console_line("status 3", LineKind::Status);  // pushes out status 1
    console_line("second message");              // pushes out status 2
  }));
  gate.open();
  flush_console();
  const auto lines = gate.lines();
  ASSERT_EQ(lines.size(), kConsoleQueueLines + 1);
  EXPECT_EQ(lines[1], "first message");
  EXPECT_EQ(lines[lines.size() - 2], "status 3");
  EXPECT_EQ(lines.back(), "second message");
}

TEST(Console, ChangingTheSinkWaitsForTheLinesAlreadyQueuedAndAFailingSinkLosesOnlyItsLine) {
  std::vector<std::string> first;
  std::vector<std::string> second;
  ConsoleSink previous = set_console_sink([&first](std::string_view line) {
    if (line == "bad") throw std::runtime_error("sink failed");
    first.emplace_back(line);
  });
  for (const char* line : {"a", "bad", "b", "c"}) console_line(line);
  set_console_sink([&second](std::string_view line) { second.emplace_back(line); });
  console_line("d");
  flush_console();
  set_console_sink(std::move(previous));
  EXPECT_EQ(first, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(second, std::vector<std::string>{"d"});
}

}  // namespace
}  // namespace tavrel::platform
