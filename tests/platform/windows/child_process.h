#pragma once
// The whole program run as a child process, with its console output captured.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/windows/win32.h"

namespace tavrel::test {

class ChildProcess {
 public:
  // Starts `program` in working folder `cwd`, with `arguments` after its
  // name on the command line; standard output and error go into one pipe
  // that a thread of this object reads.
  ChildProcess(const std::filesystem::path& program, const std::filesystem::path& cwd,
               const std::wstring& arguments = L"");
  // Starts `program` with its standard output and error on `output`, which
  // the caller reads (or does not); output() then stays empty.
  ChildProcess(const std::filesystem::path& program, const std::filesystem::path& cwd, HANDLE output);
  ~ChildProcess();  // ends the program if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Everything printed so far, bytes as written.
  std::string output() const;

  // Waits until the output holds `text`. Fails after `seconds` without it, or
  // once the program has ended without it, with a message that holds
  // everything the program printed so far.
  ::testing::AssertionResult wait_for_output(std::string_view text, double seconds) const;

  // Whether the program still runs (or its exit code), then everything it
  // printed so far: for the message of a failed check.
  std::string describe() const;

  // The exit code, or nothing if the program still runs after `seconds`.
  std::optional<unsigned long> wait_exit(double seconds) const;

  // Processor time used so far, user and kernel [s].
  double cpu_seconds() const;

  void terminate();

 private:
  // Starts the program with standard output and error on `output`; throws
  // when it cannot.
  void start(const std::filesystem::path& program, const std::filesystem::path& cwd, HANDLE output,
             const std::wstring& arguments = L"");
  void read_output();

  PROCESS_INFORMATION process_{};
  HANDLE output_read_ = nullptr;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  int quiet_polls_after_exit_ = 0;  // reader thread only
  mutable std::mutex mutex_;
  std::string output_;  // guarded by mutex_
};

// A UDP port on 127.0.0.1 that was free a moment ago.
int free_udp_port();

}  // namespace tavrel::test
