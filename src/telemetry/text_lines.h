#pragma once
// The text layer of a telemetry datagram: cleaning the bytes to UTF-8 and
// cutting them into lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// `bytes` without every byte sequence that is not well-formed UTF-8: stray
// continuation bytes, overlong forms, surrogates, code points above U+10FFFF,
// and sequences cut short. A broken sequence is dropped up to the byte that
// breaks it, so a line end right after a cut-off character survives.
std::string drop_invalid_utf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 throughout, so that drop_invalid_utf8
// would give it back unchanged and the bytes themselves can be used.
bool is_valid_utf8(std::string_view bytes);

// Steps through the lines of `text` (as split_lines cuts them) without
// copying: puts the line that starts at `pos` in `line`, moves `pos` past its
// end, and returns false when no line is left. Start with `pos` 0.
bool next_line(std::string_view text, std::size_t& pos, std::string_view& line);

// The lines of `text`, in order, ends removed. A line ends at LF, CR, CR LF,
// U+000B, U+000C, U+001C, U+001D, U+001E, U+0085, U+2028 or U+2029. Two ends
// in a row give an empty line; an end after the last line does not. `text`
// must be valid UTF-8 (see drop_invalid_utf8). The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tavrel
