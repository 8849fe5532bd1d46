// The operating-system layer on Windows: the program's folder, the clock,
// sleeping, the UDP socket and the tone generator.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include "platform/os.h"
#include "platform/tone.h"
#include "platform/udp_socket.h"

namespace tavrel::platform {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(WindowsOs, ExecutableDirIsTheFolderOfThisProgram) {
  const auto dir = executable_dir();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(dir / "windows_backend_test.exe")) << dir;
}

TEST(WindowsOs, MonotonicClockKeepsPaceWithTheSystemsSteadyClock) {
  // Each reading of one clock is bracketed by readings of the other, so the
  // check holds however long the thread is held up between them.
  const auto outer_start = std::chrono::steady_clock::now();
  const double start = monotonic_now();
  const auto inner_start = std::chrono::steady_clock::now();
  sleep_seconds(0.05);
  const auto inner_end = std::chrono::steady_clock::now();
  const double end = monotonic_now();
  const double outer = seconds_since(outer_start);
  const double inner = std::chrono::duration<double>(inner_end - inner_start).count();
  EXPECT_GE(end - start, 0.05);
  EXPECT_GE(end - start, inner - 1e-6);
  EXPECT_LE(end - start, outer + 1e-6);
}

TEST(WindowsOs, SleepLastsAtLeastTheTimeAsked) {
  for (double seconds : {0.001, 0.005, 0.02}) {
    SCOPED_TRACE(seconds);
    const auto start = std::chrono::steady_clock::now();
    sleep_seconds(seconds);
    EXPECT_GE(seconds_since(start), seconds);
  }
  // Nothing to wait for: these return instead of hanging.
  sleep_seconds(0.0);
  sleep_seconds(-1.0);
  sleep_seconds(std::numeric_limits<double>::quiet_NaN());
}

TEST(WindowsOs, BeepReturnsOnlyWhenTheToneHasEnded) {
  // With or without a sound device (and Wine's Beep does not wait).
  const auto start = std::chrono::steady_clock::now();
  beep(1200, 60);
  EXPECT_GE(seconds_since(start), 0.060);
}

class WindowsUdp : public ::testing::Test {
 protected:
  UdpSocket socket{"127.0.0.1", 0};
  std::string received;
};

TEST_F(WindowsUdp, ADatagramArrivesWhole) {
  ASSERT_TRUE(udp_send("127.0.0.1", socket.local_port(), "{\"Vx\": 1.5}\n"));
  ASSERT_TRUE(socket.receive(received, 4096));
  EXPECT_EQ(received, "{\"Vx\": 1.5}\n");
}

TEST_F(WindowsUdp, ADatagramLongerThanTheLimitIsDroppedWholeAndTheNextOneStillArrives) {
  const std::string at_limit(4096, 'a');
  const std::string over_limit(4097, 'b');
  ASSERT_TRUE(udp_send("127.0.0.1", socket.local_port(), over_limit));
  ASSERT_TRUE(udp_send("127.0.0.1", socket.local_port(), at_limit));
  ASSERT_TRUE(udp_send("127.0.0.1", socket.local_port(), "next"));
  EXPECT_FALSE(socket.receive(received, 4096));
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(socket.receive(received, 4096));
  EXPECT_EQ(received, at_limit);
  ASSERT_TRUE(socket.receive(received, 4096));
  EXPECT_EQ(received, "next");
}

TEST_F(WindowsUdp, BindingFailuresNameTheAddressAndTheSetting) {
  struct Case {
    std::string host;
    long long port;
    const char* part;
  };
  const Case cases[] = {
      {"127.0.0.1", 70000, "UDP_PORT"},
      {"127.0.0.1", socket.local_port(), "another copy of the program"},
      {"no-such-host.invalid", 28777, "UDP_HOST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    try {
      UdpSocket other(c.host, c.port);
      ADD_FAILURE() << "bound";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.host + ":" + std::to_string(c.port)), std::string::npos) << message;
      EXPECT_NE(message.find(c.part), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace tavrel::platform
