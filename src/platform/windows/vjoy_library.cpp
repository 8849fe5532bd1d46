#include "platform/windows/vjoy_library.h"

#include <cstdio>
#include <cwctype>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/console.h"
#include "platform/os.h"
#include "platform/windows/win32.h"

namespace tavrel::platform::windows {
namespace {

constexpr long long kFirstDevice = 1;
constexpr long long kLastDevice = 16;

constexpr bool k64Bit = sizeof(void*) == 8;
constexpr const char* kOwnBits = k64Bit ? "64-bit" : "32-bit";
constexpr const wchar_t* kOwnFolder = k64Bit ? L"x64" : L"x86";
constexpr const char* kOwnFolderText = k64Bit ? "x64" : "x86";

constexpr const char* kConfigTool = "\"Configure vJoy\" (vJoyConf)";

struct AxisNeed {
  unsigned usage;
  const char* name;
};
constexpr AxisNeed kAxes[] = {{0x30, "X"}, {0x31, "Y"}, {0x35, "Rz"}};

std::wstring registry_text(HKEY key, const wchar_t* value) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) {
    return {};
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS) {
    return {};
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

bool starts_with_vjoy(const std::wstring& name) {
  const std::wstring prefix = L"vjoy";
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (static_cast<wchar_t>(std::towlower(name[i])) != prefix[i]) return false;
  }
  return true;
}

// Install folders recorded by the driver's installer, from the 64-bit and the
// 32-bit view of the registry.
std::vector<std::filesystem::path> install_folders() {
  std::vector<std::filesystem::path> folders;
  const wchar_t* uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, uninstall, 0, KEY_READ | view, &root) != ERROR_SUCCESS) continue;
    for (DWORD index = 0;; ++index) {
      wchar_t name[256];
      DWORD length = 256;
      const LONG rc = RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;
      HKEY entry = nullptr;
      if (RegOpenKeyExW(root, name, 0, KEY_READ | view, &entry) != ERROR_SUCCESS) continue;
      if (starts_with_vjoy(registry_text(entry, L"DisplayName"))) {
        const std::wstring location = registry_text(entry, L"InstallLocation");
        if (!location.empty()) folders.emplace_back(location);
      }
      RegCloseKey(entry);
    }
    RegCloseKey(root);
  }
  return folders;
}

std::string path_text(const std::filesystem::path& path) { return to_utf8(path.native()); }

std::string not_found_message() {
  return std::string(kVjoyLibraryName) +
         " was not found beside the program, in the vJoy install folder or on the system's search path: "
         "install the vJoy driver (see README-WINDOWS.txt), or copy vJoyInterface.dll from the " +
         kOwnFolderText + " folder of the vJoy installation beside the program";
}

std::string bitness_message(const std::filesystem::path& path) {
  return path_text(path) + " cannot be loaded by this " + kOwnBits + " program (a DLL of the wrong bitness): use " +
         kVjoyLibraryName + " from the " + kOwnFolderText + " folder of the vJoy installation instead";
}

std::string device_text(long long id) { return "vJoy device " + std::to_string(id); }

}  // namespace

std::vector<std::filesystem::path> vjoy_library_candidates() {
  const std::filesystem::path name(kVjoyLibraryName);
  std::vector<std::filesystem::path> candidates;
  try {
    candidates.push_back(platform::executable_dir() / name);
  } catch (const std::exception&) {
    // Without its own folder the program still has the other places.
  }
  for (const auto& folder : install_folders()) {
    candidates.push_back(folder / kOwnFolder / name);
    candidates.push_back(folder / name);
  }
  candidates.push_back(name);
  return candidates;
}

VjoyLibrary::VjoyLibrary(const std::vector<std::filesystem::path>& candidates) {
  HMODULE library = nullptr;
  std::string first_failure;  // a file that was there but would not load
  for (const auto& candidate : candidates) {
    const bool searched = !candidate.has_parent_path();
    if (!searched) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    }
    library = searched ? LoadLibraryW(candidate.c_str())
                       : LoadLibraryExW(candidate.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library != nullptr) break;
    const DWORD error = GetLastError();
    if (searched && error == ERROR_MOD_NOT_FOUND) continue;
    if (first_failure.empty()) {
      first_failure = error == ERROR_BAD_EXE_FORMAT
                          ? bitness_message(candidate)
                          : "cannot load " + path_text(candidate) + ": " + error_text(error) +
                                "; reinstall the vJoy driver (see README-WINDOWS.txt)";
    }
  }
  if (library == nullptr) throw std::runtime_error(first_failure.empty() ? not_found_message() : first_failure);

  std::wstring loaded(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(library, loaded.data(), static_cast<DWORD>(loaded.size()));
  loaded.resize(length < loaded.size() ? length : 0);
  path = loaded;

  enabled_ = library_function<EnabledFunction>(library, "vJoyEnabled");
  status_ = library_function<StatusFunction>(library, "GetVJDStatus");
  axis_exists_ = library_function<AxisExistFunction>(library, "GetVJDAxisExist");
  acquire_ = library_function<AcquireFunction>(library, "AcquireVJD");
  set_axis_ = library_function<SetAxisFunction>(library, "SetAxis");
  owner_pid_ = library_function<OwnerPidFunction>(library, "GetOwnerPid");
  driver_match_ = library_function<DriverMatchFunction>(library, "DriverMatch");
  if (!enabled_ || !status_ || !axis_exists_ || !acquire_ || !set_axis_) {
    throw std::runtime_error(path_text(path) +
                             " is not a usable vJoy interface library (functions are missing): "
                             "reinstall the vJoy driver (see README-WINDOWS.txt)");
  }
}

void VjoyLibrary::open_device(long long id) {
  if (id < kFirstDevice || id > kLastDevice) {
    throw std::runtime_error("VJOY_DEVICE_ID in config.json is " + std::to_string(id) +
                             ", but vJoy devices are numbered " + std::to_string(kFirstDevice) + " to " +
                             std::to_string(kLastDevice));
  }
  const auto device = static_cast<unsigned>(id);
  if (!enabled_()) {
    throw std::runtime_error(
        "the vJoy driver is not installed or not enabled: install the vJoy driver (see README-WINDOWS.txt) "
        "and tick \"Enable vJoy\" in " + std::string(kConfigTool));
  }
  if (driver_match_) {
    unsigned short library_version = 0;
    unsigned short driver_version = 0;
    if (!driver_match_(&library_version, &driver_version)) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "[WARN] vJoyInterface.dll (version %X) does not match the vJoy driver (version %X); "
                    "if the axes do not move, use the DLL of the installed driver",
                    library_version, driver_version);
      platform::console_line(text);
    }
  }

  auto busy_message = [&] {
    const int pid = owner_pid_ ? owner_pid_(device) : 0;
    const std::string owner = pid > 0 ? "the program with process id " + std::to_string(pid) : "another program";
    return device_text(id) + " is in use by " + owner + ": close " + owner +
           " (Task Manager, Details), or set VJOY_DEVICE_ID in config.json to a free device";
  };

  const int status = status_(device);
  switch (static_cast<VjoyStatus>(status)) {
    case VjoyStatus::Own:
    case VjoyStatus::Free:
      break;
    case VjoyStatus::Busy:
      throw std::runtime_error(busy_message());
    case VjoyStatus::Missing:
      throw std::runtime_error(device_text(id) + " does not exist: add device " + std::to_string(id) + " in " +
                               kConfigTool + " with the axes X, Y and Rz enabled, or set VJOY_DEVICE_ID in "
                               "config.json to an existing device");
    default:
      throw std::runtime_error(device_text(id) + " is in an unknown state (status " + std::to_string(status) +
                               "): check it in " + kConfigTool + ", or reinstall the vJoy driver and restart Windows");
  }

  std::string missing;
  int missing_count = 0;
  for (const AxisNeed& axis : kAxes) {
    if (axis_exists_(device, axis.usage)) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(axis.name);
    ++missing_count;
  }
  if (missing_count > 0) {
    throw std::runtime_error(device_text(id) + " lacks the " + (missing_count == 1 ? "axis " : "axes ") + missing +
                             ": enable the X, Y and Rz axes of device " + std::to_string(id) + " in " +
                             kConfigTool);
  }

  if (static_cast<VjoyStatus>(status) == VjoyStatus::Own) return;
  if (!acquire_(device)) {
    if (static_cast<VjoyStatus>(status_(device)) == VjoyStatus::Busy) throw std::runtime_error(busy_message());
    throw std::runtime_error("cannot acquire " + device_text(id) +
                             ": the driver refused it; disable and enable device " + std::to_string(id) + " in " +
                             kConfigTool + " or restart Windows, then try again");
  }
}

void VjoyLibrary::set_axis(unsigned id, unsigned usage, int value) const {
  set_axis_(static_cast<long>(value), id, usage);
}

}  // namespace tavrel::platform::windows
