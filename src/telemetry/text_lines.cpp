#include "telemetry/text_lines.h"

#include <cstddef>

namespace tavrel {
namespace {

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the line end that starts at `i`, or 0 when none does.
std::size_t line_end_at(std::string_view text, std::size_t i) {
  switch (byte_at(text, i)) {
    case '\r':
      return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    case '\n':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    default:
      break;
  }
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("\xC2\x85")) return 2;                                          // U+0085
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // U+2028, U+2029
  return 0;
}

}  // namespace

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = byte_at(bytes, i);
    if (lead < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    // Well-formed sequences after the Unicode standard's table: only the
    // second byte's range depends on the lead.
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;  // C0 and C1 could only start overlong forms of ASCII
    } else if (lead == 0xE0) {
      len = 3;
      lo = 0xA0;  // below A0 the character would fit in two bytes
    } else if (lead == 0xED) {
      len = 3;
      hi = 0x9F;  // above 9F lie the surrogates U+D800..U+DFFF
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      len = 3;
    } else if (lead == 0xF0) {
      len = 4;
      lo = 0x90;  // below 90 the character would fit in three bytes
    } else if (lead == 0xF4) {
      len = 4;
      hi = 0x8F;  // above 8F lies everything past U+10FFFF
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      len = 4;
    } else {
      ++i;  // a continuation byte without a lead, or a lead that can never start a valid sequence
      continue;
    }
    std::size_t k = 1;
    while (k < len && i + k < n) {
      const int b = byte_at(bytes, i + k);
      const int min = k == 1 ? lo : 0x80;
      const int max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
      ++k;
    }
    if (k == len) out.append(bytes.substr(i, len));
    i += k;
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = line_end_at(text, i);
    if (end == 0) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += end;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace tavrel
