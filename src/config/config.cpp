#include "config/config.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "platform/os.h"

namespace tavrel::config {
namespace {

Settings& mutable_settings() {
  static Settings s;
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool all_digits(const std::string& s, std::size_t from) {
  if (from >= s.size()) return false;
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

[[noreturn]] void cannot_convert(const std::string& key, const nlohmann::json& value, const char* wanted) {
  throw std::runtime_error("config.json: the value " + value.dump() + " of " + key + " cannot be used as " +
                           wanted + "; correct it or delete the file to get the defaults");
}

std::string to_text(const std::string& key, const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();  // the key given as the number 8 is the key "8"
  cannot_convert(key, v, "a text");
}

long long to_integer(const std::string& key, const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) cannot_convert(key, v, "an integer");
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
      cannot_convert(key, v, "an integer");
    }
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    const std::string s = trim(v.get<std::string>());
    const std::size_t digits_from = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (all_digits(s, digits_from)) {
      errno = 0;
      char* end = nullptr;
      const long long n = std::strtoll(s.c_str(), &end, 10);
      if (errno != ERANGE && end == s.c_str() + s.size()) return n;
    }
  }
  cannot_convert(key, v, "an integer");
}

// A decimal number: optional sign, digits with an optional fraction, optional exponent.
bool is_decimal_number(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

double to_double(const std::string& key, const nlohmann::json& v) {
  double d = 0.0;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string s = trim(v.get<std::string>());
    if (!is_decimal_number(s)) cannot_convert(key, v, "a number");
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), d);
    if (ec != std::errc() || ptr != s.data() + s.size()) cannot_convert(key, v, "a finite number");
  } else {
    cannot_convert(key, v, "a number");
  }
  // The filters would turn an infinite weight into NaN outputs.
  if (!std::isfinite(d)) cannot_convert(key, v, "a finite number");
  return d;
}

}  // namespace

const Settings& settings() { return mutable_settings(); }

void install(const Settings& s) { mutable_settings() = s; }

const std::vector<std::pair<std::string, nlohmann::json>>& DEFAULTS() {
  static const std::vector<std::pair<std::string, nlohmann::json>> d = {
      {"UDP_HOST", "127.0.0.1"},
      {"UDP_PORT", 28777},
      {"VJOY_DEVICE_ID", 3},
      {"TOGGLE_RUDDER_HOTKEY", "f8"},
      {"TOGGLE_CYCLIC_HOTKEY", "f9"},
      {"TOGGLE_PAUSE_HOTKEY", "left ctrl"},
      {"EMA_ALPHA", 0.25},
  };
  return d;
}

std::string default_file_text() {
  std::string text = "{\r\n";
  const auto& d = DEFAULTS();
  for (std::size_t i = 0; i < d.size(); ++i) {
    text += "  \"" + d[i].first + "\": " + d[i].second.dump(-1, ' ', false);
    text += i + 1 < d.size() ? ",\r\n" : "\r\n";
  }
  text += "}";
  return text;
}

std::filesystem::path _config_path(const std::filesystem::path& exe_dir) { return exe_dir / "config.json"; }

std::filesystem::path _config_path() { return _config_path(platform::executable_dir()); }

RawConfig _load_config(const std::filesystem::path& path) {
  RawConfig raw;
  for (const auto& [key, value] : DEFAULTS()) raw[key] = value;

  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    if (ec && ec != std::errc::no_such_file_or_directory) return raw;
    std::ofstream out(path, std::ios::binary);
    const std::string text = default_file_text();
    if (out && out.write(text.data(), static_cast<std::streamsize>(text.size())) && out.flush()) return raw;
    // A half-written file would silently give the defaults at every later
    // start; without it the next start tries again.
    out.close();
    std::filesystem::remove(path, ec);
    return raw;
  }

  std::string text;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return raw;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return raw;
  } catch (const std::exception&) {
    return raw;  // a folder by that name, or a read error
  }
  // The JSON reader would skip a byte-order mark; such a file is refused.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw;

  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text);  // also refuses text that is not UTF-8
  } catch (const nlohmann::json::exception&) {
    return raw;
  }
  if (!root.is_object()) return raw;
  for (const auto& [key, value] : root.items()) {
    auto it = raw.find(key);
    if (it != raw.end()) it->second = value;
  }
  return raw;
}

Settings convert(const RawConfig& raw) {
  Settings s;
  s.UDP_HOST = to_text("UDP_HOST", raw.at("UDP_HOST"));
  s.UDP_PORT = to_integer("UDP_PORT", raw.at("UDP_PORT"));
  s.VJOY_DEVICE_ID = to_integer("VJOY_DEVICE_ID", raw.at("VJOY_DEVICE_ID"));
  s.TOGGLE_RUDDER_HOTKEY = to_text("TOGGLE_RUDDER_HOTKEY", raw.at("TOGGLE_RUDDER_HOTKEY"));
  s.TOGGLE_CYCLIC_HOTKEY = to_text("TOGGLE_CYCLIC_HOTKEY", raw.at("TOGGLE_CYCLIC_HOTKEY"));
  s.TOGGLE_PAUSE_HOTKEY = to_text("TOGGLE_PAUSE_HOTKEY", raw.at("TOGGLE_PAUSE_HOTKEY"));
  s.EMA_ALPHA = to_double("EMA_ALPHA", raw.at("EMA_ALPHA"));
  return s;
}

const Settings& load() {
  install(convert(_load_config(_config_path())));
  return settings();
}

}  // namespace tavrel::config
