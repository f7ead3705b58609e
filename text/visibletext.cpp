// Escaping control characters for terminals and line-based files.
#include "visibletext.h"

#include <cstdio>

namespace {

// Serves both bytes outside valid UTF-8 and decoded characters below 0x80, so the named escapes
// and the \xHH form come from one place.
std::string byteEscape(unsigned char byte) {
    switch (byte) {
    case '\n':
        return "\\n";
    case '\t':
        return "\\t";
    case '\r':
        return "\\r";
    case 0x1B:
        return "\\e";
    default:
        break;
    }
    // Backslash, x, two hex digits and the terminating NUL fill the five chars; an unsigned char
    // never needs a third digit.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

// The length of the valid UTF-8 sequence at s[i] and its code point; 0 when
// the bytes there are not one.
size_t utf8Sequence(const std::string& s, size_t i, char32_t& code) {
    const auto byte = [&s](size_t at) { return static_cast<unsigned char>(s[at]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the continuation bytes without a bounds check of its
    // own.
    if (i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 80 A8 goes 0x2, 0x80, 0x2028.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not valid.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The sequence length indexes least: E0 80 8A decodes to 0x0A, below the 0x800 that three
    // bytes need, and is refused.
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

bool isControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

std::string visibleText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t code = 0;
        const size_t length = utf8Sequence(text, i, code);
        if (length == 0) {
            // Only one byte is consumed, so the next may start a valid sequence: E2 41 becomes
            // \xE2 followed by A.
            out += byteEscape(static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (!isControl(code)) {
            out.append(text, i, length);
        } else if (code < 0x80) {
            out += byteEscape(static_cast<unsigned char>(code));
        } else {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", unsigned(code));
            out += escaped;
        }
        i += length;
    }
    return out;
}
