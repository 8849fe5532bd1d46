// Measures tavrel.exe at rest on the stand-in vJoy library: the mean period of
// its loop (from the time stamps of its X-axis writes) and the processor time
// it uses per second. Not a test: run it by hand, on Wine or on Windows.
//   idle_probe [seconds]
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/os.h"
#include "platform/windows/test_support.h"

namespace {

std::vector<double> x_write_times(const std::filesystem::path& log) {
  std::vector<double> times;
  for (const auto& line : tavrel::test::read_lines(log)) {
    std::istringstream in(line);
    std::string call, axis;
    int value = 0, device = 0;
    double t = 0.0;
    if (in >> call >> value >> device >> axis >> t && call == "SetAxis" && axis == "0x30") times.push_back(t);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrel;
  const double window = argc > 1 ? std::atof(argv[1]) : 10.0;  // [s]
  const auto folder = test::scratch_dir("idle probe");
  std::filesystem::copy_file(std::filesystem::absolute(TAVREL_PROGRAM), folder / "tavrel.exe");
  std::filesystem::copy_file(std::filesystem::absolute(TAVREL_VJOY_DOUBLE), folder / "vJoyInterface.dll");
  const int port = test::free_udp_port();
  std::ofstream(folder / "config.json", std::ios::binary) << "{\"UDP_PORT\": " << port << "}";
  const auto log = folder / "vjoy_calls.log";

  test::ChildProcess child(folder / "tavrel.exe", folder);
  if (!child.wait_for_output("[WARN]", 60.0)) {
    std::printf("the program did not start:\n%s\n", child.output().c_str());
    return 1;
  }
  platform::sleep_seconds(2.0);  // past start-up
  const std::size_t writes_before = x_write_times(log).size();
  const double cpu_before = child.cpu_seconds();
  const double wall_before = platform::monotonic_now();
  platform::sleep_seconds(window);
  const double cpu_after = child.cpu_seconds();
  const double wall_after = platform::monotonic_now();
  const auto times = x_write_times(log);
  child.terminate();

  if (times.size() < writes_before + 2) {
    std::printf("too few axis writes: %zu\n", times.size());
    return 1;
  }
  const std::size_t ticks = times.size() - 1 - writes_before;
  const double period = (times.back() - times[writes_before]) / static_cast<double>(ticks);
  double longest = 0.0;
  for (std::size_t i = writes_before + 1; i < times.size(); ++i) {
    if (times[i] - times[i - 1] > longest) longest = times[i] - times[i - 1];
  }
  std::printf("ticks: %zu in %.2f s\nmean tick period: %.3f ms (longest %.3f ms)\n", ticks + 1,
              times.back() - times[writes_before], period * 1e3, longest * 1e3);
  if (cpu_after <= cpu_before) {
    // Wine may report no time for another process; measure there from the
    // host as well (/proc/<pid>/stat of tavrel.exe and of wineserver).
    std::printf("processor time: not reported by this system\n");
  } else {
    std::printf("processor time: %.4f s per second (%.2f %% of one core)\n",
                (cpu_after - cpu_before) / (wall_after - wall_before),
                100.0 * (cpu_after - cpu_before) / (wall_after - wall_before));
  }
  return 0;
}
