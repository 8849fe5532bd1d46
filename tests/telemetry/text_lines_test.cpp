#include "telemetry/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrel {
namespace {

struct CleanRow {
  const char* what;
  std::string in;
  std::string out;
};

TEST(telemetry_utf8, KeepsWellFormedTextAndDropsTheRest) {
  const CleanRow rows[] = {
      {"ascii", "{\"Pitch\":1}\n", "{\"Pitch\":1}\n"},
      {"nul is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"byte-order mark is valid text", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},
      {"edges of each length",
       "\x7F|\xC2\x80|\xDF\xBF|\xE0\xA0\x80|\xED\x9F\xBF|\xEE\x80\x80|\xEF\xBF\xBF|\xF0\x90\x80\x80|\xF4\x8F\xBF\xBF",
       "\x7F|\xC2\x80|\xDF\xBF|\xE0\xA0\x80|\xED\x9F\xBF|\xEE\x80\x80|\xEF\xBF\xBF|\xF0\x90\x80\x80|\xF4\x8F\xBF\xBF"},
      {"overlong two bytes", "a\xC0\x80" "b\xC1\xBF" "c", "abc"},
      {"overlong three bytes", "a\xE0\x80\x80" "b\xE0\x9F\xBF" "c", "abc"},
      {"overlong four bytes", "a\xF0\x80\x80\x80" "b\xF0\x8F\xBF\xBF" "c", "abc"},
      {"surrogates", "a\xED\xA0\x80" "b\xED\xBF\xBF" "c", "abc"},
      {"above U+10FFFF", "a\xF4\x90\x80\x80" "b\xF5\x80\x80\x80" "c", "abc"},
      {"never-valid bytes", "a\xFE" "b\xFF" "c", "abc"},
      {"stray continuation bytes", "\x80" "a\xBF\xBF" "b", "ab"},
      {"cut short at the end", "ab\xE2\x82", "ab"},
      {"cut short by ascii", "a\xF0\x9F\x98" "b", "ab"},
      {"cut short by a line end", "{}\xE2\x82\n{}", "{}\n{}"},
      {"cut short by a new lead", "\xE2\x82\xC3\xA9", "\xC3\xA9"},
      {"only garbage", "\xC0\xFF\x80", ""},
      {"long ascii, then a stray byte", "0123456789abcdefgh\xFF" "z", "0123456789abcdefghz"},
      {"long ascii around a character", "0123456789\xC3\xA9" "0123456789", "0123456789\xC3\xA9" "0123456789"},
      {"empty", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(drop_invalid_utf8(row.in), row.out);
    // Text that cleaning leaves alone is what the receiver uses as it came.
    EXPECT_EQ(is_valid_utf8(row.in), row.in == row.out);
  }
}

struct SplitRow {
  const char* what;
  std::string in;
  std::vector<std::string> lines;
};

TEST(telemetry_lines, SplitsAtEveryLineEndAndNothingElse) {
  const SplitRow rows[] = {
      {"empty text", "", {}},
      {"one line", "a", {"a"}},
      {"final end makes no line", "a\n", {"a"}},
      {"lone end is one empty line", "\n", {""}},
      {"LF", "a\nb", {"a", "b"}},
      {"CR", "a\rb", {"a", "b"}},
      {"CR LF is one end", "a\r\nb\r\n", {"a", "b"}},
      {"two ends make an empty line", "a\n\nb", {"a", "", "b"}},
      {"CR then CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"LF then CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"blanks stay a line", " \t\n", {" \t"}},
      {"other characters stay inside",
       "\t\x1F\xC2\x84\xC2\xA0\xE2\x80\xA7\xE2\x81\x9F",  // TAB, U+001F, U+0084, U+00A0, U+2027, U+205F
       {"\t\x1F\xC2\x84\xC2\xA0\xE2\x80\xA7\xE2\x81\x9F"}},
      {"multibyte text around an end", "\xC3\xA9\n\xE2\x82\xAC", {"\xC3\xA9", "\xE2\x82\xAC"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto got = split_lines(row.in);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), row.lines);
  }
}

TEST(telemetry_lines, EveryLineSeparatorEndsALine) {
  const char* const separators[] = {"\n",   "\r",   "\r\n", "\x0B",         "\x0C",        "\x1C",
                                    "\x1D", "\x1E", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  for (const std::string sep : separators) {
    SCOPED_TRACE(::testing::PrintToString(sep));
    const std::string text = "x" + sep + "\xC3\xA9" + sep;
    const auto got = split_lines(text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), (std::vector<std::string>{"x", "\xC3\xA9"}));
  }
}

}  // namespace
}  // namespace tavrel
