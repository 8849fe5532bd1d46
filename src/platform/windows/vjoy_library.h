#pragma once
// The vJoy driver's interface library, loaded at run time, and the checks that
// come before a device is taken.
#include <filesystem>
#include <string>
#include <vector>

namespace tavrel::platform::windows {

// Device states that the driver reports.
enum class VjoyStatus : int { Own = 0, Free = 1, Busy = 2, Missing = 3, Unknown = 4 };

inline constexpr const char* kVjoyLibraryName = "vJoyInterface.dll";

// Where the library is looked for, in this order: beside the executable, in
// the driver's install folder as its uninstall entry records it, then the name
// alone for the system's own search.
std::vector<std::filesystem::path> vjoy_library_candidates();

class VjoyLibrary {
 public:
  // Loads the first candidate that exists and loads. A candidate without a
  // folder goes to the system's search. Throws std::runtime_error that tells
  // the pilot what to do when none can be used.
  explicit VjoyLibrary(const std::vector<std::filesystem::path>& candidates);

  // Checks that the driver is enabled and that device `id` exists, is free or
  // already ours and has the X, Y and Rz axes, then acquires it. Throws
  // std::runtime_error with the remedy when one of them fails.
  void open_device(long long id);

  // Sets axis `usage` (HID usage) of device `id`; the result is not looked at.
  void set_axis(unsigned id, unsigned usage, int value) const;

  std::filesystem::path path;  // the file that was loaded

 private:
  using EnabledFunction = int(__cdecl*)();
  using StatusFunction = int(__cdecl*)(unsigned id);
  using AxisExistFunction = int(__cdecl*)(unsigned id, unsigned usage);
  using AcquireFunction = int(__cdecl*)(unsigned id);
  using SetAxisFunction = int(__cdecl*)(long value, unsigned id, unsigned usage);
  using OwnerPidFunction = int(__cdecl*)(unsigned id);
  using DriverMatchFunction = int(__cdecl*)(unsigned short* library_version, unsigned short* driver_version);

  EnabledFunction enabled_ = nullptr;
  StatusFunction status_ = nullptr;
  AxisExistFunction axis_exists_ = nullptr;
  AcquireFunction acquire_ = nullptr;
  SetAxisFunction set_axis_ = nullptr;
  OwnerPidFunction owner_pid_ = nullptr;        // absent in old versions
  DriverMatchFunction driver_match_ = nullptr;  // absent in old versions
};

}  // namespace tavrel::platform::windows
