#pragma once
// Small helpers shared by the Windows backend's tests.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/temp_dir.h"
#include "platform/windows/win32.h"

namespace tavrel::test {

// A fresh, empty folder beside the test program, named after `name`.
inline std::filesystem::path scratch_dir(const std::string& name) {
  const auto dir = platform::executable_dir() / "scratch" / std::filesystem::path(platform::windows::to_wide(name));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  return dir;
}

// Sets (or with an empty value removes) an environment variable of this
// process; libraries loaded into it see the change at once.
inline void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(platform::windows::to_wide(name).c_str(),
                          value.empty() ? nullptr : platform::windows::to_wide(value).c_str());
}

using tavrel::testing::read_file;

// Types one key on the desktop, as a keyboard would; returns the number of
// events the system took (1 on success).
inline UINT send_key_input(WORD vk, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return SendInput(1, &input, sizeof input);
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::istringstream in(read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tavrel::test
