// tavrel.exe with FLIGHT_LOG on, on the stand-in DLL: it writes a log that
// tavrel-review.exe draws and replays to the bit. The log is also left beside
// this test (flight-log-from-windows.csv.gz) for a look with the Linux build.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/udp_socket.h"
#include "platform/windows/test_support.h"

namespace tavrel::test {
namespace {

constexpr double kStartLimit = 60.0;  // [s] Wine can be slow to start a program

TEST(FlightLogProgram, TavrelWritesALogThatTavrelReviewDrawsAndReplays) {
  const std::filesystem::path folder = scratch_dir("\xE7\xA8\x8B\xE5\xBA\x8F flight log");
  const std::filesystem::path elsewhere = scratch_dir("elsewhere flight log");
  std::filesystem::copy_file(std::filesystem::absolute(TAVREL_PROGRAM), folder / "tavrel.exe");
  std::filesystem::copy_file(std::filesystem::absolute(TAVREL_VJOY_DOUBLE), folder / "vJoyInterface.dll");
  const int port = free_udp_port();
  std::ofstream(folder / "config.json", std::ios::binary)
      << "{\"UDP_PORT\": " << port << ", \"TOGGLE_CYCLIC_HOTKEY\": \"F24\", \"FLIGHT_LOG\": true}";

  std::filesystem::path log;
  {
    ChildProcess child(folder / "tavrel.exe", elsewhere);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      for (int i = 0; sending; ++i) {
        platform::udp_send("127.0.0.1", port,
                           "{\"PosX\": 1234.5, \"PosY\": 50.0, \"PosZ\": -7.0, \"Pitch\": " +
                               std::to_string(0.001 * (i % 50)) + "}\n");
        Sleep(20);
      }
    });
    struct StopSending {
      std::atomic<bool>& flag;
      std::thread& thread;
      ~StopSending() {
        flag = false;
        thread.join();
      }
    } stop{sending, sender};
    ASSERT_TRUE(child.wait_for_output("X=+1234.5 Y=+50.0 Z=-7.0 |", kStartLimit));
    send_key_input(VK_F24, true);
    send_key_input(VK_F24, false);
    ASSERT_TRUE(child.wait_for_output("[INFO] Cyclic assist: ON (manual/auto)\r\n", 10.0));
    Sleep(1500);  // the rows reach the file once a second
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder / "flights")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << child.describe();
    EXPECT_EQ(files[0].extension(), ".gz");
    log = folder / "copy.csv.gz";
    std::filesystem::copy_file(files[0], log);
    EXPECT_EQ(child.output().find("Flight log"), std::string::npos) << child.describe();
    child.terminate();
  }
  const std::filesystem::path for_linux = platform::executable_dir() / "flight-log-from-windows.csv.gz";
  std::error_code ec;
  std::filesystem::remove(for_linux, ec);  // this library's copy_file does not overwrite
  std::filesystem::copy_file(log, for_linux);

  const std::filesystem::path review = std::filesystem::absolute(TAVREL_REVIEW);
  {
    ChildProcess draw(review, folder, L"copy.csv.gz");
    EXPECT_TRUE(draw.wait_for_output("Whole flight:", 60.0));
    EXPECT_EQ(draw.wait_exit(60.0), 0ul) << draw.describe();
    EXPECT_GT(std::filesystem::file_size(folder / "copy.svg"), 10000u);
  }
  {
    ChildProcess replay(review, folder, L"--replay copy.csv.gz");
    EXPECT_TRUE(replay.wait_for_output("identical", 60.0));
    EXPECT_EQ(replay.wait_exit(60.0), 0ul) << replay.describe();
  }
}

}  // namespace
}  // namespace tavrel::test
