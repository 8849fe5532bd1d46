#include "config/config.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace tavrel::config {
namespace {

using tavrel::testing::read_file;
using tavrel::testing::TempDir;
using tavrel::testing::write_file;

const char kDefaultFile[] =
    "{\r\n"
    "  \"UDP_HOST\": \"127.0.0.1\",\r\n"
    "  \"UDP_PORT\": 28777,\r\n"
    "  \"VJOY_DEVICE_ID\": 3,\r\n"
    "  \"TOGGLE_RUDDER_HOTKEY\": \"f8\",\r\n"
    "  \"TOGGLE_CYCLIC_HOTKEY\": \"f9\",\r\n"
    "  \"TOGGLE_PAUSE_HOTKEY\": \"left ctrl\",\r\n"
    "  \"EMA_ALPHA\": 0.25\r\n"
    "}";

void expect_defaults(const Settings& s) {
  EXPECT_EQ(s.UDP_HOST, "127.0.0.1");
  EXPECT_EQ(s.UDP_PORT, 28777);
  EXPECT_EQ(s.VJOY_DEVICE_ID, 3);
  EXPECT_EQ(s.TOGGLE_RUDDER_HOTKEY, "f8");
  EXPECT_EQ(s.TOGGLE_CYCLIC_HOTKEY, "f9");
  EXPECT_EQ(s.TOGGLE_PAUSE_HOTKEY, "left ctrl");
  EXPECT_EQ(s.EMA_ALPHA, 0.25);
}

TEST(ConfigFile, MissingFileIsCreatedByteForByteAndReadBack) {
  TempDir dir;
  const auto path = _config_path(dir.path());
  expect_defaults(convert(_load_config(path)));
  const std::string text = read_file(path);
  EXPECT_EQ(text, kDefaultFile);
  EXPECT_EQ(text.size(), 204u);
  EXPECT_EQ(default_file_text(), kDefaultFile);
  // The next start reads the same seven values from the created file.
  expect_defaults(convert(_load_config(path)));
  EXPECT_EQ(read_file(path), kDefaultFile);
}

TEST(ConfigFile, UnwritableLocationGivesDefaultsAndNoFile) {
  TempDir dir;
  const auto path = dir.path() / "no-such-folder" / "config.json";
  expect_defaults(convert(_load_config(path)));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ConfigFile, MembersOverlayTheDefaultsAndTheFileIsNeverRewritten) {
  TempDir dir;
  const auto path = _config_path(dir.path());
  const std::string text = R"({"VJOY_DEVICE_ID": 2, "vjoy_device_id": 7, "OTHER": 1})";
  write_file(path, text);
  const Settings s = convert(_load_config(path));
  EXPECT_EQ(s.VJOY_DEVICE_ID, 2);
  EXPECT_EQ(s.UDP_PORT, 28777);
  EXPECT_EQ(s.EMA_ALPHA, 0.25);
  EXPECT_EQ(read_file(path), text);
}

TEST(ConfigFile, LastOccurrenceOfARepeatedKeyCounts) {
  TempDir dir;
  const auto path = _config_path(dir.path());
  write_file(path, R"({"VJOY_DEVICE_ID": 1, "VJOY_DEVICE_ID": 2})");
  EXPECT_EQ(convert(_load_config(path)).VJOY_DEVICE_ID, 2);
}

TEST(ConfigFile, UnusableFilesGiveDefaultsAndStayUntouched) {
  const std::string cases[] = {
      "[1, 2]",
      "42",
      "",
      "{\"VJOY_DEVICE_ID\": 2",
      "\xEF\xBB\xBF{\"VJOY_DEVICE_ID\": 2}",  // byte-order mark before valid JSON
      "{\"UDP_HOST\": \"\xFF\xFE\"}",          // not UTF-8
      "{\"VJOY_DEVICE_ID\": 2} // comment",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    TempDir dir;
    const auto path = _config_path(dir.path());
    write_file(path, text);
    expect_defaults(convert(_load_config(path)));
    EXPECT_EQ(read_file(path), text);
  }
}

TEST(ConfigFile, AFolderNamedLikeTheFileGivesDefaults) {
  TempDir dir;
  const auto path = _config_path(dir.path());
  std::filesystem::create_directory(path);
  expect_defaults(convert(_load_config(path)));
}

Settings convert_one(const std::string& key, const nlohmann::json& value) {
  RawConfig raw;
  for (const auto& [k, v] : DEFAULTS()) raw[k] = v;
  raw[key] = value;
  return convert(raw);
}

struct IntegerCase {
  nlohmann::json value;
  long long expected;
};

TEST(ConfigConversion, IntegerSettings) {
  const IntegerCase cases[] = {
      {2, 2},
      {2.9, 2},
      {-2.9, -2},
      {"2", 2},
      {" 2 ", 2},
      {"\t-7\n", -7},
      {"+5", 5},
      {9223372036854775807LL, 9223372036854775807LL},
      {70000, 70000},  // no range test here: the socket refuses it later
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(convert_one("VJOY_DEVICE_ID", c.value).VJOY_DEVICE_ID, c.expected);
    EXPECT_EQ(convert_one("UDP_PORT", c.value).UDP_PORT, c.expected);
  }
}

TEST(ConfigConversion, ValuesThatCannotBeConvertedEndStartUpNamingTheKey) {
  const std::pair<std::string, nlohmann::json> cases[] = {
      {"VJOY_DEVICE_ID", "2.0"},
      {"VJOY_DEVICE_ID", nullptr},
      {"VJOY_DEVICE_ID", "two"},
      {"VJOY_DEVICE_ID", ""},
      {"VJOY_DEVICE_ID", nlohmann::json::array({1})},
      {"VJOY_DEVICE_ID", true},
      {"VJOY_DEVICE_ID", 18446744073709551615ULL},  // beyond 64-bit signed
      {"VJOY_DEVICE_ID", 1e300},
      {"UDP_PORT", "99999999999999999999"},
      {"UDP_PORT", nlohmann::json::object()},
      {"EMA_ALPHA", "abc"},
      {"EMA_ALPHA", "1e999"},
      {"EMA_ALPHA", "nan"},
      {"EMA_ALPHA", nullptr},
      {"UDP_HOST", 1.5},
      {"UDP_HOST", nullptr},
      {"TOGGLE_PAUSE_HOTKEY", nlohmann::json::array()},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key + " = " + value.dump());
    try {
      convert_one(key, value);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

TEST(ConfigConversion, TextAndNumberSettings) {
  EXPECT_EQ(convert_one("TOGGLE_CYCLIC_HOTKEY", 8).TOGGLE_CYCLIC_HOTKEY, "8");
  EXPECT_EQ(convert_one("UDP_HOST", "").UDP_HOST, "");
  EXPECT_EQ(convert_one("EMA_ALPHA", "0.5").EMA_ALPHA, 0.5);
  EXPECT_EQ(convert_one("EMA_ALPHA", " -1.5e-1 ").EMA_ALPHA, -0.15);
  EXPECT_EQ(convert_one("EMA_ALPHA", 1).EMA_ALPHA, 1.0);
  EXPECT_EQ(convert_one("EMA_ALPHA", 0.3).EMA_ALPHA, 0.3);
}

}  // namespace
}  // namespace tavrel::config
