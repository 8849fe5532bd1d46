// tavrel.exe started beside a config.json whose UDP_PORT is nested 65 546
// levels deep: the main thread's stack is 1 MiB on Windows, and the program
// must still stop with an error that quotes the start of the value, and exit code 1.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "child_process.h"
#include "platform/windows/test_support.h"

namespace tavrel::test {
namespace {

constexpr double kStartLimit = 60.0;  // [s] Wine can be slow to start a program

TEST(SettingsProgram, DeeplyNestedValueIsAnOrdinaryConversionError) {
  const auto folder = scratch_dir("settings nested");
  std::filesystem::copy_file(std::filesystem::absolute(TAVREL_PROGRAM), folder / "tavrel.exe");
  const std::size_t depth = 65546;
  const std::string config = "{\"UDP_PORT\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
  std::ofstream(folder / "config.json", std::ios::binary) << config;

  ChildProcess child(folder / "tavrel.exe", folder);
  const auto code = child.wait_exit(kStartLimit);
  child.wait_for_output("[ERROR] Tavrel stopped.", 5.0);
  const std::string output = child.output();
  ASSERT_TRUE(code.has_value()) << "still running:\n" << output;
  EXPECT_EQ(*code, 1u) << output;

  const auto at = output.find("[ERROR] config.json: the value [");
  ASSERT_NE(at, std::string::npos) << output.substr(0, 2000);
  const std::string line = output.substr(at, output.find('\n', at) - at);
  EXPECT_NE(line.find("[[[[[[[[[[..."), std::string::npos) << line;  // a bounded excerpt
  EXPECT_NE(line.find("UDP_PORT"), std::string::npos) << line;
  EXPECT_LT(line.size(), 200u) << line;
  EXPECT_NE(output.find("[ERROR] Tavrel stopped."), std::string::npos) << output.substr(0, 2000);
  EXPECT_EQ(read_file(folder / "config.json"), config) << "the configuration file was rewritten";
}

}  // namespace
}  // namespace tavrel::test
