#pragma once
// Small helpers shared by the Windows backend's tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os.h"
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

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::istringstream in(read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tavrel::test
