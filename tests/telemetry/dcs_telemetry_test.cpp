#include "telemetry/dcs_telemetry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/os.h"

namespace tavrel {
namespace {

using Values = std::map<std::string, double>;

// Every flight value of `s` is `want`'s entry for it, or 0.0 when `want` has none.
void expect_flight_values(const TelemetrySnapshot& s, const Values& want) {
  for (const auto& [key, member] : TelemetrySnapshot::flight_fields()) {
    const auto it = want.find(std::string(key));
    EXPECT_EQ(s.*member, it == want.end() ? 0.0 : it->second) << key;
  }
}

// Waits until `done` holds, at most a few seconds; true when it did.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A receiver on a free loopback port, driven directly, with a clock that
// ticks one second per reading.
class telemetry_receiver : public ::testing::Test {
 protected:
  telemetry_receiver() {
    rx._clock = [this] { return last_time += 1.0; };
  }
  TelemetrySnapshot now() const { return *rx.latest.load(); }

  DcsTelemetry rx{"127.0.0.1", 0};
  double last_time = 1000.0;  // [s]
};

TEST_F(telemetry_receiver, StartsWithZerosAndTheConstructionTime) {
  const double before = platform::monotonic_now();
  DcsTelemetry fresh("127.0.0.1", 0);
  const double after = platform::monotonic_now();
  const TelemetrySnapshot s = *fresh.latest.load();
  expect_flight_values(s, {});
  EXPECT_GE(s.t, before);
  EXPECT_LE(s.t, after);
  EXPECT_EQ(fresh.host, "127.0.0.1");
  EXPECT_EQ(fresh.port, 0);
  EXPECT_GT(fresh.sock.local_port(), 0);
  // Every snapshot answers to all sixteen names.
  EXPECT_EQ(std::set<std::string_view>(DcsTelemetry::_expected_keys.begin(), DcsTelemetry::_expected_keys.end()).size(),
            16u);
  for (const auto key : DcsTelemetry::_expected_keys) EXPECT_TRUE(s.get(key).has_value()) << key;
}

struct DatagramRow {
  const char* what;
  std::string bytes;
  unsigned long long published;  // snapshots the datagram makes
  Values values;                 // flight values afterwards; every other one stays 0.0
};

TEST_F(telemetry_receiver, AppliesEveryGoodLineInOrder) {
  const std::string oversized = [] {
    std::string s;
    while (s.size() < DcsTelemetry::UDP_BUF) s += "{\"Pitch\":9}\n";
    return s.substr(0, DcsTelemetry::UDP_BUF + 1);
  }();
  const std::string full = [] {
    std::string s = "{\"Pitch\":2}";
    return s + std::string(DcsTelemetry::UDP_BUF - s.size(), ' ');
  }();
  const DatagramRow rows[] = {
      {"one value keeps the rest", "{\"Pitch\":0.5}", 1, {{"Pitch", 0.5}}},
      {"three lines, each from the one before", "{\"Pitch\":1}\n{\"Roll\":2}\n{\"Pitch\":3}\n", 3,
       {{"Pitch", 3.0}, {"Roll", 2.0}}},
      {"a broken line costs only itself", "{\"Pitch\":1}\n{\"Pitch\":2\n{\"Roll\":3}", 2,
       {{"Pitch", 1.0}, {"Roll", 3.0}}},
      {"empty lines are skipped", "\n\n{\"Pitch\":1}\n\n\n{\"Roll\":2}\n\n", 2, {{"Pitch", 1.0}, {"Roll", 2.0}}},
      {"CR LF", "{\"Pitch\":1}\r\n{\"Roll\":2}\r\n", 2, {{"Pitch", 1.0}, {"Roll", 2.0}}},
      {"blanks around the object", " \t{\"Pitch\":1}\t ", 1, {{"Pitch", 1.0}}},
      {"leading byte-order mark breaks the first line only", "\xEF\xBB\xBF{\"Pitch\":1}\n{\"Roll\":2}", 1,
       {{"Roll", 2.0}}},
      {"stray byte on a line of its own", "{\"Pitch\":1}\n\xFF\n{\"Roll\":2}", 2, {{"Pitch", 1.0}, {"Roll", 2.0}}},
      {"stray bytes next to the objects", "{\"Pitch\":1}\xC0\n\x80{\"Roll\":2}", 2, {{"Pitch", 1.0}, {"Roll", 2.0}}},
      {"character cut short before a line end", "{\"Pitch\":1}\xE2\x82\n{\"Roll\":2}", 2,
       {{"Pitch", 1.0}, {"Roll", 2.0}}},
      {"invalid byte inside an ignored text", "{\"Name\":\"a\xFF\",\"Pitch\":1}", 1, {{"Pitch", 1.0}}},
      {"other members are ignored", "{\"Pitch\":1,\"pitch\":5,\"Extra\":{\"Roll\":[7]},\"Name\":\"Mi-8\"}", 1,
       {{"Pitch", 1.0}}},
      {"integers", "{\"PosX\":-12,\"PosY\":999999999,\"PosZ\":1e3}", 1,
       {{"PosX", -12.0}, {"PosY", 999999999.0}, {"PosZ", 1000.0}}},
      {"the bound itself", "{\"PosX\":1e9,\"PosZ\":-1000000000.0}", 1, {{"PosX", 1e9}, {"PosZ", -1e9}}},
      {"a value too small for a double is 0", "{\"Pitch\":1,\"Roll\":2}\n{\"Pitch\":1e-400,\"Roll\":-1e-400}", 2, {}},
      {"17 significant digits arrive unchanged", "{\"Yaw\":0.78539816339744828,\"PosX\":-123456.78901234567}", 1,
       {{"Yaw", 0.78539816339744828}, {"PosX", -123456.78901234567}}},
      {"escaped names", "{\"P\\u0069tch\":3,\"\\u0052oll\":4}", 1, {{"Pitch", 3.0}, {"Roll", 4.0}}},
      {"the last of a name given twice counts", "{\"Pitch\":1,\"Pitch\":2}\n{\"Roll\":\"x\",\"Roll\":3}", 2,
       {{"Pitch", 2.0}, {"Roll", 3.0}}},
      {"any valid JSON in other members: huge numbers", "{\"Pitch\":8,\"junk\":1e400}", 1, {{"Pitch", 8.0}}},
      {"any valid JSON in other members: lone surrogates", "{\"Pitch\":7,\"Name\":\"\\ud800\"}", 1, {{"Pitch", 7.0}}},
      {"any valid JSON in other members: deep nesting",
       "{\"Pitch\":6,\"x\":" + std::string(2000, '[') + std::string(2000, ']') + "}", 1, {{"Pitch", 6.0}}},
      {"all fifteen",
       "{\"Vx\":1,\"Vy\":2,\"Vz\":3,\"Ax\":4,\"Ay\":5,\"Az\":6,\"Pitch\":7,\"Roll\":8,\"Yaw\":9,"
       "\"PitchRate\":10,\"RollRate\":11,\"YawRate\":12,\"PosX\":13,\"PosY\":14,\"PosZ\":15}",
       1,
       {{"Vx", 1}, {"Vy", 2}, {"Vz", 3}, {"Ax", 4}, {"Ay", 5}, {"Az", 6}, {"Pitch", 7}, {"Roll", 8}, {"Yaw", 9},
        {"PitchRate", 10}, {"RollRate", 11}, {"YawRate", 12}, {"PosX", 13}, {"PosY", 14}, {"PosZ", 15}}},
      {"empty datagram", "", 0, {}},
      {"line ends only", "\n\r\n\x1E", 0, {}},
      {"exactly the largest datagram", full, 1, {{"Pitch", 2.0}}},
      {"one byte too long", oversized, 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DcsTelemetry fresh("127.0.0.1", 0);
    double clock = 1000.0;  // [s]
    fresh._clock = [&clock] { return clock += 1.0; };
    const auto before = fresh.latest.load();

    fresh.handle_datagram(row.bytes);

    EXPECT_EQ(fresh._published.load(), row.published);
    const auto after = fresh.latest.load();
    expect_flight_values(*after, row.values);
    if (row.published == 0) {
      EXPECT_EQ(after, before) << "nothing may be published";
    } else {
      EXPECT_EQ(after->t, clock) << "the last line's receive time";
    }
  }
}

TEST_F(telemetry_receiver, EveryLineSeparatorWorks) {
  const char* const separators[] = {"\n",   "\r",   "\r\n", "\x0B",     "\x0C",         "\x1C",
                                    "\x1D", "\x1E", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  double roll = 0.0;  // [rad]
  for (const std::string sep : separators) {
    SCOPED_TRACE(::testing::PrintToString(sep));
    roll += 1.0;
    const auto published = rx._published.load();
    rx.handle_datagram("{\"Pitch\":" + std::to_string(roll) + "}" + sep + "{\"Roll\":" + std::to_string(roll) + "}");
    EXPECT_EQ(rx._published.load(), published + 2);
    expect_flight_values(now(), {{"Pitch", roll}, {"Roll", roll}});
  }
}

TEST_F(telemetry_receiver, SendersTimeIsReplacedByTheReceiveTime) {
  rx.handle_datagram("{\"t\":5,\"Yaw\":0.25}\n{\"t\":\"later\"}");
  EXPECT_EQ(rx._published.load(), 2u);
  EXPECT_EQ(now().t, last_time);
  EXPECT_EQ(now().t, 1002.0);
  expect_flight_values(now(), {{"Yaw", 0.25}});
}

// Each of these lines is broken: on its own it publishes nothing; between two
// good lines it costs only itself.
TEST_F(telemetry_receiver, BrokenLinesPublishNothingAndCostOnlyThemselves) {
  const std::string broken[] = {
      "[1,2]",
      "42",
      "\"text\"",
      "null",
      "true",
      " \t ",
      "{\"Pitch\":1",
      "{\"Pitch\":1}}",
      "{\"Pitch\":1} {\"Roll\":1}",
      "{\"Pitch\":1,}",
      "{'Pitch':1}",
      "{\"Pitch\":1} // note",
      "\xEF\xBB\xBF{\"Pitch\":1}",
      std::string("{\"Pitch\":1}\0garbage", 19),
      // Flight values that are not finite numbers.
      "{\"Pitch\":\"1\"}",
      "{\"Pitch\":\"NaN\"}",
      "{\"Pitch\":NaN}",
      "{\"Pitch\":Infinity}",
      "{\"Pitch\":-Infinity}",
      "{\"Pitch\":1e400}",
      "{\"Pitch\":-1e400}",
      "{\"Pitch\":null}",
      "{\"Pitch\":true}",
      "{\"Pitch\":[1]}",
      "{\"Pitch\":{\"value\":1}}",
      "{\"Roll\":2,\"YawRate\":1e999}",  // a good value beside a bad one is lost with it
      "{\"Pitch\":5,\"Pitch\":null}",    // the last of a name given twice counts
      // Finite, but beyond any value the simulator sends.
      "{\"Pitch\":1000000001}",
      "{\"PosX\":-2e9}",
      "{\"PosY\":18446744073709551615}",
      "{\"YawRate\":4e306}",
      "{\"Vx\":1.7e308,\"Vz\":1.7e308,\"Yaw\":0.785,\"PosX\":1e308}",
      "{\"Roll\":1e308,\"RollRate\":1e308,\"PitchRate\":1e308}",
      // Other members may hold anything, but only valid JSON.
      "{\"Pitch\":1,\"junk\":01}",
      "{\"Pitch\":1,\"junk\":\"\\x\"}",
      "{\"Pitch\":1,\"junk\":[1,]}",
      "{\"Pitch\":1,\"junk\":NaN}",
  };
  for (const auto& line : broken) {
    SCOPED_TRACE(::testing::PrintToString(line));
    const auto published = rx._published.load();
    const auto before = rx.latest.load();

    rx.handle_datagram(line);
    EXPECT_EQ(rx._published.load(), published);
    EXPECT_EQ(rx.latest.load(), before);

    rx.handle_datagram("{\"Pitch\":-1}\n" + line + "\n{\"Roll\":-2}");
    EXPECT_EQ(rx._published.load(), published + 2);
    expect_flight_values(now(), {{"Pitch", -1.0}, {"Roll", -2.0}});
    rx.handle_datagram("{\"Pitch\":0,\"Roll\":0}");
  }
}

// A reader that takes `latest` while lines keep coming always gets one whole
// sample: here every line sets all fifteen values to the same number.
TEST_F(telemetry_receiver, ReaderNeverSeesAMixOfTwoSamples) {
  constexpr int kLines = 3000;
  std::thread writer([this] {
    for (int k = 1; k <= kLines; ++k) {
      std::string line = "{";
      for (const auto& [key, member] : TelemetrySnapshot::flight_fields()) {
        line.append("\"").append(key).append("\":").append(std::to_string(k)).append(",");
      }
      line.back() = '}';
      rx.handle_datagram(line);
    }
  });
  double seen = 0.0;
  bool whole = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (whole && seen < kLines && std::chrono::steady_clock::now() < deadline) {
    const auto s = rx.latest.load();
    for (const auto& [key, member] : TelemetrySnapshot::flight_fields()) whole = whole && (*s).*member == s->Vx;
    EXPECT_GE(s->Vx, seen) << "an older sample came back";
    seen = s->Vx;
  }
  writer.join();
  EXPECT_TRUE(whole) << "a snapshot mixed two samples";
  EXPECT_EQ(seen, kLines);
  EXPECT_EQ(rx._published.load(), static_cast<unsigned long long>(kLines));
}

// The receive loop on a stand-in socket: after every failed receive (an error
// or a thrown exception) it waits a few milliseconds, and after a good one it
// goes straight on.
TEST(telemetry_receive_loop, WaitsAfterEveryFailedReceiveAndOnlyThen) {
  struct Stop {};
  enum Step { Fail, Throw };
  using Action = std::variant<Step, std::string>;
  const std::vector<Action> script = {Fail, "{\"Pitch\":1}", Throw, "{\"Roll\":2}", Fail, Fail};
  DcsTelemetry rx("127.0.0.1", 0);
  int receives = 0;
  std::vector<int> slept_after;  // which receive each wait followed (1 = the first)
  rx._receive = [&](std::string& out, std::size_t max_bytes) {
    EXPECT_EQ(max_bytes, DcsTelemetry::UDP_BUF);
    const auto i = static_cast<std::size_t>(receives++);
    // After the script the socket fails for ever.
    const Action action = i < script.size() ? script[i] : Action(Fail);
    if (const auto* datagram = std::get_if<std::string>(&action)) {
      out = *datagram;
      return true;
    }
    if (std::get<Step>(action) == Throw) throw std::runtime_error("receive failed");
    out.clear();
    return false;
  };
  rx._sleep = [&](double seconds) {
    EXPECT_EQ(seconds, DcsTelemetry::RECEIVE_RETRY_DELAY);
    slept_after.push_back(receives);
    if (slept_after.size() == 10) throw Stop{};
  };

  EXPECT_THROW(rx.run(), Stop);

  EXPECT_EQ(slept_after, (std::vector<int>{1, 3, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(rx._published.load(), 2u);
  expect_flight_values(*rx.latest.load(), {{"Pitch", 1.0}, {"Roll", 2.0}});
  EXPECT_GE(DcsTelemetry::RECEIVE_RETRY_DELAY, 0.001);  // [s] enough to free the core
  EXPECT_LE(DcsTelemetry::RECEIVE_RETRY_DELAY, 0.02);   // [s] within one control tick
}

TEST(telemetry_socket, ReceivesFromTheNetworkAndDropsOversizedDatagrams) {
  // The receiver thread runs until the process ends, so its object must too.
  DcsTelemetry* const rx = new DcsTelemetry("127.0.0.1", 0);
  rx->start();
  const int port = rx->sock.local_port();
  ASSERT_GT(port, 0);

  ASSERT_TRUE(platform::udp_send("127.0.0.1", port, "{\"Pitch\":0.5,\"Yaw\":1}\n"));
  ASSERT_TRUE(wait_until([rx] { return rx->latest.load()->Pitch == 0.5; }));
  EXPECT_EQ(rx->latest.load()->Yaw, 1.0);

  std::string oversized;
  while (oversized.size() <= DcsTelemetry::UDP_BUF) oversized += "{\"Pitch\":9}\n";
  ASSERT_TRUE(platform::udp_send("127.0.0.1", port, oversized));
  // Datagrams on the loopback arrive in order: once this one is seen, the one
  // before it has been dealt with.
  ASSERT_TRUE(platform::udp_send("127.0.0.1", port, "{\"Roll\":0.25}"));
  // The count goes up just after the snapshot is published, so wait for both.
  // Had the long datagram been applied, its count would come before this one.
  ASSERT_TRUE(wait_until([rx] { return rx->latest.load()->Roll == 0.25 && rx->_published.load() >= 2; }));

  const auto s = rx->latest.load();
  EXPECT_EQ(s->Pitch, 0.5);
  EXPECT_EQ(s->Yaw, 1.0);
  EXPECT_EQ(rx->_published.load(), 2u);
}

TEST(telemetry_socket, SecondReceiverOnTheSamePortFails) {
  DcsTelemetry first("127.0.0.1", 0);
  const int port = first.sock.local_port();
  try {
    DcsTelemetry second("127.0.0.1", port);
    FAIL() << "the second receiver bound the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tavrel
