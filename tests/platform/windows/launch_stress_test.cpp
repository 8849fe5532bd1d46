// tavrel.exe started a hundred times in a row, each time a fresh process with
// the stand-in vJoyInterface.dll beside it, as a pilot starts it: every start
// reaches the main loop and prints its first status line within a few
// seconds. A start-up that hangs one time in ten shows here and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/windows/test_support.h"

namespace tavrel::test {
namespace {

constexpr int kLaunches = 100;
// A start takes about a second under Wine, then the loop prints its first
// status line after one more; on a busy machine the slowest of a hundred
// took 5 s. A hung start never prints it.
constexpr double kFirstStatusLimit = 15.0;  // [s]

TEST(LaunchStress, EveryStartReachesTheLoop) {
  const auto folder = scratch_dir("launch stress");
  std::filesystem::copy_file(std::filesystem::absolute(TAVREL_PROGRAM), folder / "tavrel.exe");
  std::filesystem::copy_file(std::filesystem::absolute(TAVREL_VJOY_DOUBLE), folder / "vJoyInterface.dll");
  std::ofstream(folder / "config.json", std::ios::binary) << "{\"UDP_PORT\": " << free_udp_port() << "}";

  std::vector<double> start_times;  // [s] to the first status line
  std::string failures;
  for (int launch = 1; launch <= kLaunches; ++launch) {
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child(folder / "tavrel.exe", folder);
    const auto status = child.wait_for_output(" Vf=", kFirstStatusLimit);
    if (status) {
      start_times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    } else {
      failures += "launch " + std::to_string(launch) + ": " + status.message() + "\n";
    }
    child.terminate();
    std::error_code ec;
    std::filesystem::remove(folder / "vjoy_calls.log", ec);
  }

  std::sort(start_times.begin(), start_times.end());
  if (!start_times.empty()) {
    std::printf("%zu of %d starts printed their first status line; median %.2f s, slowest %.2f s\n",
                start_times.size(), kLaunches, start_times[start_times.size() / 2], start_times.back());
  }
  EXPECT_EQ(static_cast<int>(start_times.size()), kLaunches) << failures;
}

}  // namespace
}  // namespace tavrel::test
