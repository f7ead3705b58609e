// Text from outside the program (image paths, the charger's and the image's
// fields, file names) as it may be shown on a terminal or written into a
// line-based record: every control character made visible, so that such a
// text can neither start a line of its own nor drive the terminal.
#pragma once

#include <string>

// text (UTF-8, possibly broken) with each C0 and C1 control character, DEL,
// the Unicode line and paragraph separators and each byte that is not part
// of valid UTF-8 written as an escape: "\n", "\t", "\r", "\e", else "\xHH"
// for a byte and "\u{HHHH}" for a character. Everything else is kept as it is.
std::string visibleText(const std::string& text);
