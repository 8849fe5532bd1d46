#pragma once
// The vJoy driver's interface library, loaded at run time, and the checks that
// come before a device is taken.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::platform::windows {

// Device states that the driver reports.
enum class VjoyStatus : int { Own = 0, Free = 1, Busy = 2, Missing = 3, Unknown = 4 };

inline constexpr const char* kVjoyLibraryName = "vJoyInterface.dll";

// Makes every later library load of this process look only in safe folders:
// the program's own folder and the system's. Neither the working folder nor
// the PATH is searched, so a library of the same name placed there is never
// loaded. Called before the program loads any library.
void restrict_library_search();

// Where the library is looked for, in this order: beside the executable, in
// the driver's install folder as its uninstall entry records it, then in the
// system folder. Every candidate is a full path.
std::vector<std::filesystem::path> vjoy_library_candidates();

// The names of the libraries that a library file imports from, as its import
// table gives them, read from the file's bytes; empty when the bytes are not
// a library or its table cannot be read (nothing is trusted to be in range).
std::vector<std::string> imported_library_names(std::string_view image);

// Whether an imported library's name is a bare file name: no folder, no
// drive, no "..". Any other is never loaded, only reported as missing.
bool is_plain_library_name(std::string_view name);

// Those libraries imported by the library at `path` that cannot be loaded
// beside it or from the safe folders.
std::vector<std::string> missing_dependencies(const std::filesystem::path& path);

class VjoyLibrary {
 public:
  // Loads the first candidate that exists and loads; a candidate that is not
  // a full path is passed over. The libraries it needs come from its own
  // folder or the safe folders. Throws std::runtime_error that tells the
  // pilot what to do when none can be used.
  explicit VjoyLibrary(const std::vector<std::filesystem::path>& candidates);

  // Checks that the driver is enabled and that device `id` exists, is free or
  // already ours and has the X, Y and Rz axes, then acquires it. Throws
  // std::runtime_error with the remedy when one of them fails.
  void open_device(long long id);

  // Sets axis `usage` (HID usage) of device `id`; the result is not looked at.
  void set_axis(unsigned id, unsigned usage, int value) const;

  // Gives device `id` back to the driver (nothing where the library has no
  // such function).
  void relinquish(unsigned id) const;

  std::filesystem::path path;  // the file that was loaded

 private:
  using EnabledFunction = int(__cdecl*)();
  using StatusFunction = int(__cdecl*)(unsigned id);
  using AxisExistFunction = int(__cdecl*)(unsigned id, unsigned usage);
  using AcquireFunction = int(__cdecl*)(unsigned id);
  using SetAxisFunction = int(__cdecl*)(long value, unsigned id, unsigned usage);
  using OwnerPidFunction = int(__cdecl*)(unsigned id);
  using RelinquishFunction = void(__cdecl*)(unsigned id);
  using DriverMatchFunction = int(__cdecl*)(unsigned short* library_version, unsigned short* driver_version);

  EnabledFunction enabled_ = nullptr;
  StatusFunction status_ = nullptr;
  AxisExistFunction axis_exists_ = nullptr;
  AcquireFunction acquire_ = nullptr;
  SetAxisFunction set_axis_ = nullptr;
  OwnerPidFunction owner_pid_ = nullptr;        // absent in old versions
  RelinquishFunction relinquish_ = nullptr;     // may be absent
  DriverMatchFunction driver_match_ = nullptr;  // absent in old versions
};

}  // namespace tavrel::platform::windows
