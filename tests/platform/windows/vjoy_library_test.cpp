#include "platform/windows/vjoy_library.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// A stand-in that imports from tavrel_absent_dependency.dll, which is kept
// in a folder of its own.
std::filesystem::path needy_stand_in() { return executable_dir() / "needy" / kVjoyLibraryName; }
std::filesystem::path absent_dependency() {
  return executable_dir() / "absent_dependency" / "tavrel_absent_dependency.dll";
}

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
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(candidates.back(), std::filesystem::path(std::wstring(system, length)) / kVjoyLibraryName);
  for (const auto& candidate : candidates) EXPECT_TRUE(candidate.is_absolute()) << candidate;

  VirtualJoystick joystick(3);
  new_log();
  joystick.set_axis(Axis::X, 0);
  joystick.set_axis(Axis::Y, 32767);
  joystick.set_axis(Axis::Rz, 16383);
  EXPECT_EQ(calls(), (std::vector<std::string>{"SetAxis 0 3 0x30", "SetAxis 32767 3 0x31", "SetAxis 16383 3 0x35"}));
}

TEST_F(VjoyTest, ALibraryFoundWithoutALibraryItNeedsIsReportedAsSuchWithItsName) {
  std::filesystem::copy_file(needy_stand_in(), dir / kVjoyLibraryName);
  try {
    VjoyLibrary library({dir / kVjoyLibraryName});
    FAIL() << "loaded " << library.path;
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(to_utf8((dir / kVjoyLibraryName).native()) + " was found but cannot be loaded"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("the library it needs, tavrel_absent_dependency.dll, is missing"), std::string::npos)
        << message;
    EXPECT_EQ(message.find("not found"), std::string::npos) << message;
  }
  // With what it needs beside it, it loads (and then lacks the driver's functions).
  std::filesystem::copy_file(absent_dependency(), dir / "tavrel_absent_dependency.dll");
  try {
    VjoyLibrary library({dir / kVjoyLibraryName});
    FAIL() << "accepted " << library.path;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not a usable vJoy interface library"), std::string::npos) << e.what();
  }
}

TEST_F(VjoyTest, TheWorkingFolderIsNeverSearched) {
  std::filesystem::copy_file(stand_in(), dir / kVjoyLibraryName);
  std::filesystem::copy_file(stand_in(), dir / "tavrel_working_folder_only.dll");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  restrict_library_search();
  const HMODULE found = LoadLibraryW(L"tavrel_working_folder_only.dll");
  std::string message;
  try {
    VjoyLibrary library({std::filesystem::path(kVjoyLibraryName), std::filesystem::path(".") / kVjoyLibraryName});
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(found, nullptr) << "a plain load took a library from the working folder";
  if (found != nullptr) FreeLibrary(found);
  EXPECT_NE(message.find("vJoyInterface.dll was not found"), std::string::npos) << message;
}

TEST_F(VjoyTest, ImportTablesAreReadFromTheFileAndBrokenFilesGiveNothing) {
  const std::string needy = test::read_file(needy_stand_in());
  const auto names = imported_library_names(needy);
  EXPECT_NE(std::find(names.begin(), names.end(), "tavrel_absent_dependency.dll"), names.end());
  const auto stand_in_names = imported_library_names(test::read_file(stand_in()));
  EXPECT_TRUE(std::any_of(stand_in_names.begin(), stand_in_names.end(),
                          [](const std::string& n) { return _stricmp(n.c_str(), "kernel32.dll") == 0; }));
  EXPECT_EQ(missing_dependencies(stand_in()), std::vector<std::string>{});

  EXPECT_TRUE(imported_library_names("").empty());
  EXPECT_TRUE(imported_library_names("MZ").empty());
  EXPECT_TRUE(imported_library_names("not a library at all, just text").empty());
  // Cut short anywhere, or with any one byte of its headers spoilt, the file
  // gives at most the names it really holds.
  const auto plausible = [&names](const std::vector<std::string>& got) {
    for (const auto& n : got) {
      if (std::find(names.begin(), names.end(), n) == names.end()) return false;
    }
    return true;
  };
  for (std::size_t length = 0; length < needy.size(); length += 13) {
    EXPECT_TRUE(plausible(imported_library_names(std::string_view(needy).substr(0, length)))) << length;
  }
  for (std::size_t at = 0; at < 1024 && at < needy.size(); ++at) {
    for (char spoilt : {'\x00', '\xFF', '\x7F'}) {
      std::string copy = needy;
      copy[at] = spoilt;
      imported_library_names(copy);  // must return, whatever it finds
    }
  }
}

}  // namespace
}  // namespace tavrel::platform::windows
