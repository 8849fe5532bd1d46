#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace tavrel::platform {
namespace {

constexpr std::size_t kMax = 4096;  // [bytes] the telemetry receiver's limit

// Wine binds addresses that are not local, where Windows and Linux refuse them.
bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

TEST(udp_socket, DeliversEachDatagramWhole) {
  UdpSocket sock("127.0.0.1", 0);
  const int port = sock.local_port();
  ASSERT_GT(port, 0);
  const std::string with_nul("{\"Pitch\":1}\n\0\xFF", 14);
  ASSERT_TRUE(udp_send("127.0.0.1", port, with_nul));
  ASSERT_TRUE(udp_send("127.0.0.1", port, ""));

  std::string out = "left over";
  ASSERT_TRUE(sock.receive(out, kMax));
  EXPECT_EQ(out, with_nul);
  ASSERT_TRUE(sock.receive(out, kMax));
  EXPECT_EQ(out, "");
}

TEST(udp_socket, RefusesAnOversizedDatagramAndTakesTheNext) {
  UdpSocket sock("127.0.0.1", 0);
  const int port = sock.local_port();
  ASSERT_TRUE(udp_send("127.0.0.1", port, std::string(kMax + 1, 'x')));
  ASSERT_TRUE(udp_send("127.0.0.1", port, std::string(kMax, 'y')));

  std::string out;
  EXPECT_FALSE(sock.receive(out, kMax));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(sock.receive(out, kMax));
  EXPECT_EQ(out, std::string(kMax, 'y'));
}

TEST(udp_socket, BindsAHostName) {
  UdpSocket sock("localhost", 0);
  const int port = sock.local_port();
  ASSERT_TRUE(udp_send("127.0.0.1", port, "hello"));
  std::string out;
  ASSERT_TRUE(sock.receive(out, kMax));
  EXPECT_EQ(out, "hello");
}

TEST(udp_socket, SecondBindOnTheSamePortNamesTheAddress) {
  UdpSocket first("127.0.0.1", 0);
  const std::string address = "127.0.0.1:" + std::to_string(first.local_port());
  try {
    UdpSocket second("127.0.0.1", first.local_port());
    FAIL() << "bound " << address << " twice";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(address), std::string::npos) << e.what();
  }
}

struct BadAddress {
  const char* host;
  long long port;
  const char* named;  // what the message has to show
};

TEST(udp_socket, BadAddressesFailWithAMessage) {
  const BadAddress rows[] = {
      {"no-such-host.invalid", 0, "no-such-host.invalid:0"},
      {"300.1.1.1", 0, "300.1.1.1:0"},
      {"192.0.2.1", 0, "192.0.2.1:0"},  // a documentation address, never local
      {"127.0.0.1", 65536, "127.0.0.1:65536"},
      {"127.0.0.1", -1, "127.0.0.1:-1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.named);
    if (under_wine() && std::string(row.host) == "192.0.2.1") continue;
    try {
      UdpSocket sock(row.host, row.port);
      ADD_FAILURE() << "bound " << row.named;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(row.named), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(udp_send("no-such-host.invalid", 28777, "x"));
  EXPECT_FALSE(udp_send("127.0.0.1", 70000, "x"));
}

}  // namespace
}  // namespace tavrel::platform
