#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Helpers for STRING(n) values: byte strings of code page 437 characters, padded on the
// right with blanks to their declared length.
namespace kestrel {

// The value as a STRING(n): cut to n characters or padded with blanks to n.
[[nodiscard]] std::string clip_pad(std::string_view text, std::size_t n);

// Writes text into a fixed field of n bytes (cut or blank-padded).
void store_string(char* field, std::size_t n, std::string_view text);

[[nodiscard]] std::string_view trim_right(std::string_view text);
[[nodiscard]] std::string_view trim_left(std::string_view text);
[[nodiscard]] std::string_view trim(std::string_view text);

// Centres text in width w: the text is first cut to w characters, its leading and trailing
// blanks are removed, and the remaining L characters are placed after (w - L + 1) / 2
// blanks; the rest of the width is blank, so an odd spare blank goes to the left.
[[nodiscard]] std::string centre(std::string_view text, std::size_t w);

// Upper case of the ASCII letters only; other code page 437 bytes are kept.
[[nodiscard]] char to_upper(char c);
[[nodiscard]] std::string to_upper(std::string_view text);

// Text from outside (a file's bytes) made safe to write to a terminal in a message: UTF-8
// stays as it is, but control characters (C0, DEL, C1) and bytes that are not UTF-8 become
// \xNN, so that no byte of a file can move the cursor, change the terminal's state or
// start an escape sequence.
[[nodiscard]] std::string terminal_safe(std::string_view text);

}  // namespace kestrel
