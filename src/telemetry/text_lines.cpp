#include "telemetry/text_lines.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Bytes that can begin a line end; every other byte is passed over at once.
bool may_start_line_end(unsigned char c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0xC2 || c == 0xE2;
}

// The sequence that starts at `i` (not ASCII): how many bytes belong to it,
// and whether they make one well-formed character. Well-formed sequences
// follow the Unicode standard's table, where only the second byte's range
// depends on the lead.
struct Sequence {
  std::size_t length;
  bool well_formed;
};

Sequence sequence_at(std::string_view bytes, std::size_t i) {
  const unsigned char lead = byte_at(bytes, i);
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
    return {1, false};  // a continuation byte without a lead, or a lead that can never start a valid sequence
  }
  std::size_t k = 1;
  while (k < len && i + k < bytes.size()) {
    const int b = byte_at(bytes, i + k);
    const int min = k == 1 ? lo : 0x80;
    const int max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
    ++k;
  }
  return {k, k == len};
}

}  // namespace

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (byte_at(bytes, i) < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    // A broken sequence is dropped up to the byte that breaks it.
    const Sequence seq = sequence_at(bytes, i);
    if (seq.well_formed) out.append(bytes.substr(i, seq.length));
    i += seq.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Plain ASCII, the usual case, eight bytes at a time.
    if (i + 8 <= bytes.size()) {
      std::uint64_t block = 0;
      std::memcpy(&block, bytes.data() + i, 8);
      if ((block & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (byte_at(bytes, i) < 0x80) {
      ++i;
      continue;
    }
    const Sequence seq = sequence_at(bytes, i);
    if (!seq.well_formed) return false;
    i += seq.length;
  }
  return true;
}

bool next_line(std::string_view text, std::size_t& pos, std::string_view& line) {
  if (pos >= text.size()) return false;
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (!may_start_line_end(byte_at(text, i))) continue;
    const std::size_t end = line_end_at(text, i);
    if (end == 0) continue;
    line = text.substr(pos, i - pos);
    pos = i + end;
    return true;
  }
  line = text.substr(pos);
  pos = text.size();
  return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  std::string_view line;
  while (next_line(text, pos, line)) lines.push_back(line);
  return lines;
}

}  // namespace tavrel
