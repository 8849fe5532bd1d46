// A stand-in for the vJoy driver's interface library, for tests on machines
// without the driver. It exports the functions the program uses, answers as
// its environment says, and appends every call to a log file:
//   TAVREL_VJOY_DOUBLE_LOG        log path (default: vjoy_calls.log beside this DLL)
//   TAVREL_VJOY_DOUBLE_ENABLED    vJoyEnabled's answer, 1 or 0 (default 1)
//   TAVREL_VJOY_DOUBLE_STATUS     GetVJDStatus's answer (default: 0 once acquired, else 1)
//   TAVREL_VJOY_DOUBLE_AXES       HID usages that exist, hex, comma-separated (default 30,31,32,33,34,35)
//   TAVREL_VJOY_DOUBLE_OWNER_PID  GetOwnerPid's answer (default 4242)
//   TAVREL_VJOY_DOUBLE_ACQUIRE    AcquireVJD's answer, 1 or 0 (default 1)
//   TAVREL_VJOY_DOUBLE_MATCH      DriverMatch's answer, 1 or 0 (default 1)
// A log line is the function's name, its arguments and the seconds of the
// performance counter: "SetAxis 16383 3 0x30 1234.567890".
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>

#define VJOY_DOUBLE_EXPORT extern "C" __declspec(dllexport)

namespace {

std::mutex log_mutex;
std::array<bool, 17> acquired{};  // guarded by log_mutex

std::string setting(const char* name) {
  char value[512];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

int setting_int(const char* name, int fallback) {
  const std::string text = setting(name);
  return text.empty() ? fallback : std::atoi(text.c_str());
}

std::wstring log_path() {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(L"TAVREL_VJOY_DOUBLE_LOG", value, 1024);
  if (n > 0 && n < 1024) return std::wstring(value, n);
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&log_path), &self);
  wchar_t module[1024];
  const DWORD length = GetModuleFileNameW(self, module, 1024);
  std::wstring path(module, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"vjoy_calls.log";
}

double now_seconds() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The log stays open while its path stays the same, so that logging costs the
// program under test little more than the real driver would. Caller holds
// log_mutex.
void record(const std::string& call) {
  static std::wstring open_path;
  static HANDLE file = INVALID_HANDLE_VALUE;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, " %.6f\n", now_seconds());
  const std::string line = call + stamp;
  const std::wstring path = log_path();
  if (file != INVALID_HANDLE_VALUE && path != open_path) {
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE) {
    file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    open_path = path;
    if (file == INVALID_HANDLE_VALUE) return;
  }
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

bool axis_exists(unsigned usage) {
  std::string list = setting("TAVREL_VJOY_DOUBLE_AXES");
  if (list.empty()) list = "30,31,32,33,34,35";
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty() && std::strtoul(item.c_str(), nullptr, 16) == usage) return true;
  }
  return false;
}

}  // namespace

VJOY_DOUBLE_EXPORT BOOL __cdecl vJoyEnabled() {
  std::lock_guard<std::mutex> lock(log_mutex);
  record("vJoyEnabled");
  return setting_int("TAVREL_VJOY_DOUBLE_ENABLED", 1) != 0;
}

VJOY_DOUBLE_EXPORT BOOL __cdecl DriverMatch(WORD* library_version, WORD* driver_version) {
  std::lock_guard<std::mutex> lock(log_mutex);
  record("DriverMatch");
  const bool match = setting_int("TAVREL_VJOY_DOUBLE_MATCH", 1) != 0;
  if (library_version) *library_version = 0x219;
  if (driver_version) *driver_version = match ? 0x219 : 0x216;
  return match;
}

VJOY_DOUBLE_EXPORT int __cdecl GetVJDStatus(UINT id) {
  std::lock_guard<std::mutex> lock(log_mutex);
  record("GetVJDStatus " + std::to_string(id));
  const bool ours = id < acquired.size() && acquired[id];
  return setting_int("TAVREL_VJOY_DOUBLE_STATUS", ours ? 0 : 1);
}

VJOY_DOUBLE_EXPORT BOOL __cdecl GetVJDAxisExist(UINT id, UINT usage) {
  std::lock_guard<std::mutex> lock(log_mutex);
  record("GetVJDAxisExist " + std::to_string(id) + " " + hex(usage));
  return axis_exists(usage);
}

VJOY_DOUBLE_EXPORT int __cdecl GetOwnerPid(UINT id) {
  std::lock_guard<std::mutex> lock(log_mutex);
  record("GetOwnerPid " + std::to_string(id));
  return setting_int("TAVREL_VJOY_DOUBLE_OWNER_PID", 4242);
}

VJOY_DOUBLE_EXPORT BOOL __cdecl AcquireVJD(UINT id) {
  std::lock_guard<std::mutex> lock(log_mutex);
  record("AcquireVJD " + std::to_string(id));
  const bool ok = setting_int("TAVREL_VJOY_DOUBLE_ACQUIRE", 1) != 0;
  if (ok && id < acquired.size()) acquired[id] = true;
  return ok;
}

VJOY_DOUBLE_EXPORT VOID __cdecl RelinquishVJD(UINT id) {
  std::lock_guard<std::mutex> lock(log_mutex);
  record("RelinquishVJD " + std::to_string(id));
  if (id < acquired.size()) acquired[id] = false;
}

VJOY_DOUBLE_EXPORT BOOL __cdecl SetAxis(LONG value, UINT id, UINT usage) {
  std::lock_guard<std::mutex> lock(log_mutex);
  record("SetAxis " + std::to_string(value) + " " + std::to_string(id) + " " + hex(usage));
  return TRUE;
}
