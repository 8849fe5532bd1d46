#include "platform/windows/vjoy_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/virtual_joystick.h"
#include "platform/windows/test_support.h"

// The stand-in vJoyInterface.dll is built beside this program; its answers are
// set through its environment variables.
namespace tavrel::platform::windows {
namespace {

const char* const kDoubleSettings[] = {"TAVREL_VJOY_DOUBLE_ENABLED", "TAVREL_VJOY_DOUBLE_STATUS",
                                       "TAVREL_VJOY_DOUBLE_AXES",    "TAVREL_VJOY_DOUBLE_OWNER_PID",
                                       "TAVREL_VJOY_DOUBLE_ACQUIRE", "TAVREL_VJOY_DOUBLE_MATCH"};

std::filesystem::path stand_in() { return executable_dir() / kVjoyLibraryName; }

class VjoyTest : public ::testing::Test {
 protected:
  VjoyTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = test::scratch_dir(std::string("vjoy_") + info->name());
    new_log();
    for (const char* name : kDoubleSettings) test::set_env(name, "");
    // The stand-in remembers what this process acquired; every test starts
    // from a free device unless it says otherwise.
    test::set_env("TAVREL_VJOY_DOUBLE_STATUS", "1");
  }
  ~VjoyTest() override {
    for (const char* name : kDoubleSettings) test::set_env(name, "");
    test::set_env("TAVREL_VJOY_DOUBLE_LOG", "");
  }

  // Later calls go to a fresh log (the stand-in keeps the old one open).
  void new_log() {
    log = dir / ("calls" + std::to_string(++logs) + ".log");
    test::set_env("TAVREL_VJOY_DOUBLE_LOG", to_utf8(log.native()));
  }

  // The calls made, without their time stamps.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& line : test::read_lines(log)) out.push_back(line.substr(0, line.rfind(' ')));
    return out;
  }

  std::string open_error(long long id) {
    try {
      VjoyLibrary library({stand_in()});
      library.open_device(id);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  std::filesystem::path dir;
  std::filesystem::path log;
  int logs = 0;
};

TEST_F(VjoyTest, AFreeDeviceWithItsAxesIsCheckedThenAcquiredAndWritten) {
  VjoyLibrary library({stand_in()});
  library.open_device(3);
  library.set_axis(3, 0x35, 16383);
  EXPECT_EQ(calls(), (std::vector<std::string>{"vJoyEnabled", "DriverMatch", "GetVJDStatus 3",
                                               "GetVJDAxisExist 3 0x30", "GetVJDAxisExist 3 0x31",
                                               "GetVJDAxisExist 3 0x35", "AcquireVJD 3", "SetAxis 16383 3 0x35"}));
}

TEST_F(VjoyTest, ADeviceAlreadyOursIsUsedWithoutAcquiringItAgain) {
  test::set_env("TAVREL_VJOY_DOUBLE_STATUS", "0");
  VjoyLibrary library({stand_in()});
  library.open_device(5);
  for (const auto& call : calls()) EXPECT_NE(call.rfind("AcquireVJD", 0), 0u) << call;
}

struct FailureCase {
  const char* label;
  std::vector<std::pair<const char*, const char*>> settings;
  std::vector<const char*> message_parts;
};

TEST_F(VjoyTest, EachFailedCheckEndsWithTheRemedyAndNothingIsAcquired) {
  const FailureCase cases[] = {
      {"driver not enabled",
       {{"TAVREL_VJOY_DOUBLE_ENABLED", "0"}},
       {"not installed or not enabled", "install the vJoy driver"}},
      {"device missing",
       {{"TAVREL_VJOY_DOUBLE_STATUS", "3"}},
       {"vJoy device 3 does not exist", "add device 3", "X, Y and Rz"}},
      {"device busy",
       {{"TAVREL_VJOY_DOUBLE_STATUS", "2"}, {"TAVREL_VJOY_DOUBLE_OWNER_PID", "5150"}},
       {"vJoy device 3 is in use", "process id 5150", "close"}},
      {"device busy, owner unknown",
       {{"TAVREL_VJOY_DOUBLE_STATUS", "2"}, {"TAVREL_VJOY_DOUBLE_OWNER_PID", "0"}},
       {"in use by another program"}},
      {"status unknown", {{"TAVREL_VJOY_DOUBLE_STATUS", "4"}}, {"unknown state", "reinstall"}},
      {"Rz missing",
       {{"TAVREL_VJOY_DOUBLE_AXES", "30,31,32"}},
       {"lacks the axis Rz", "enable the X, Y and Rz axes of device 3"}},
      {"X and Rz missing",
       {{"TAVREL_VJOY_DOUBLE_AXES", "31"}},
       {"lacks the axes X, Rz", "enable the X, Y and Rz axes"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    new_log();
    for (const char* name : kDoubleSettings) test::set_env(name, "");
    test::set_env("TAVREL_VJOY_DOUBLE_STATUS", "1");
    for (const auto& [name, value] : c.settings) test::set_env(name, value);
    const std::string message = open_error(3);
    for (const char* part : c.message_parts) EXPECT_NE(message.find(part), std::string::npos) << message;
    for (const auto& call : calls()) {
      EXPECT_NE(call.rfind("AcquireVJD", 0), 0u) << call;
      EXPECT_NE(call.rfind("SetAxis", 0), 0u) << call;
    }
  }
}

TEST_F(VjoyTest, ARefusedAcquireEndsStartUpWithoutAnyWrite) {
  test::set_env("TAVREL_VJOY_DOUBLE_ACQUIRE", "0");
  EXPECT_NE(open_error(3).find("cannot acquire vJoy device 3"), std::string::npos);
  for (const auto& call : calls()) EXPECT_NE(call.rfind("SetAxis", 0), 0u) << call;
}

TEST_F(VjoyTest, ADeviceNumberOutsideTheDriversRangeIsRefusedBeforeAskingIt) {
  for (long long id : {0LL, -1LL, 17LL, 4294967299LL}) {
    SCOPED_TRACE(id);
    const std::string message = open_error(id);
    EXPECT_NE(message.find("VJOY_DEVICE_ID"), std::string::npos) << message;
    EXPECT_NE(message.find("1 to 16"), std::string::npos) << message;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(VjoyTest, ADriverOfAnotherVersionIsReportedButUsed) {
  test::set_env("TAVREL_VJOY_DOUBLE_MATCH", "0");
  std::vector<std::string> lines;
  const auto previous = set_console_sink([&lines](std::string_view line) { lines.emplace_back(line); });
  VjoyLibrary library({stand_in()});
  EXPECT_NO_THROW(library.open_device(3));
  flush_console();
  set_console_sink(previous);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[WARN] vJoyInterface.dll (version 219) does not match the vJoy driver (version 216)", 0),
            0u)
      << lines[0];
}

TEST_F(VjoyTest, TheFirstCandidateThatExistsIsLoaded) {
  VjoyLibrary library({dir / "absent" / kVjoyLibraryName, stand_in(), dir / kVjoyLibraryName});
  EXPECT_TRUE(std::filesystem::equivalent(library.path, stand_in()));
}

TEST_F(VjoyTest, NoLibraryAnywhereTellsThePilotToInstallTheDriver) {
  try {
    VjoyLibrary library({dir / kVjoyLibraryName, std::filesystem::path("vJoyInterface_not_installed.dll")});
    FAIL() << "loaded " << library.path;
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("vJoyInterface.dll was not found"), std::string::npos) << message;
    EXPECT_NE(message.find("install the vJoy driver"), std::string::npos) << message;
  }
}

// A copy of the stand-in that claims to be built for 32-bit x86, as the DLL
// from the driver's x86 folder is.
std::filesystem::path make_x86_copy(const std::filesystem::path& folder) {
  std::string image = test::read_file(stand_in());
  std::uint32_t pe_offset = 0;
  std::memcpy(&pe_offset, image.data() + 0x3C, sizeof pe_offset);
  image[pe_offset + 4] = '\x4C';  // IMAGE_FILE_MACHINE_I386 = 0x014C
  image[pe_offset + 5] = '\x01';
  const auto path = folder / kVjoyLibraryName;
  std::ofstream(path, std::ios::binary) << image;
  return path;
}

TEST_F(VjoyTest, ADllOfTheWrongBitnessIsNamedWithTheRemedy) {
  const auto x86 = make_x86_copy(dir);
  try {
    VjoyLibrary library({x86, std::filesystem::path("vJoyInterface_not_installed.dll")});
    FAIL() << "loaded " << library.path;
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("wrong bitness"), std::string::npos) << message;
    EXPECT_NE(message.find("x64 folder"), std::string::npos) << message;
    EXPECT_NE(message.find(to_utf8(x86.native())), std::string::npos) << message;
  }
  // Where a usable one follows, it is taken.
  VjoyLibrary library({x86, stand_in()});
  EXPECT_TRUE(std::filesystem::equivalent(library.path, stand_in()));
}

TEST_F(VjoyTest, TheDeviceLooksBesideTheProgramFirstAndWritesAxesByTheirUsage) {
  const auto candidates = vjoy_library_candidates();
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates.front(), stand_in());
  EXPECT_EQ(candidates.back(), std::filesystem::path(kVjoyLibraryName));

  VirtualJoystick joystick(3);
  new_log();
  joystick.set_axis(Axis::X, 0);
  joystick.set_axis(Axis::Y, 32767);
  joystick.set_axis(Axis::Rz, 16383);
  EXPECT_EQ(calls(), (std::vector<std::string>{"SetAxis 0 3 0x30", "SetAxis 32767 3 0x31", "SetAxis 16383 3 0x35"}));
}

}  // namespace
}  // namespace tavrel::platform::windows
