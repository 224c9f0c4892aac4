/*
 * Renders an integer, double or string as the quoted text that a read error shows. Doubles are
 * laid out by plain_decimal; strings are walked one code point at a time, and is_invisible decides
 * which characters become hex escapes. The functions share no state and each returns a new string.
 */
#include "value_description.hpp"

#include <charconv>
#include <cstdlib>

namespace trelvik {

namespace {

// Characters that show nothing or rearrange the text around them: a message that quotes them
// raw would hide what the body held.
bool is_invisible(std::uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;  // control characters
    if (cp == 0xAD || cp == 0x061C || cp == 0x180E || cp == 0xFEFF) return true;
    if (cp >= 0x200B && cp <= 0x200F) return true;  // zero-width and direction marks
    if (cp >= 0x2028 && cp <= 0x202E) return true;  // line and paragraph separators, embeddings
    if (cp >= 0x2060 && cp <= 0x206F) return true;  // invisible operators, isolates
    if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;  // interlinear annotation
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;  // noncharacters
    // The mask drops the plane and the lowest bit, so 0x1FFFE and 0x1FFFF both leave 0xFFFE and
    // match.
    if ((cp & 0xFFFE) == 0xFFFE) return true;       // noncharacters ending in FFFE, FFFF
    if (cp >= 0xE000 && cp <= 0xF8FF) return true;  // private use
    if (cp >= 0xF0000) return true;                 // private use planes
    if (cp == 0xE0001 || (cp >= 0xE0020 && cp <= 0xE007F)) return true;  // tags
    return false;
}

// Decodes one character of valid UTF-8 and advances past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
    // Without the cast, a platform with signed char would see a lead byte such as 0xC3 as negative
    // and take it for ASCII.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        i += 1;
        return lead;
    }
    // The lead byte alone gives the length, and continuation bytes are not checked, so the text
    // must be valid UTF-8. For C3 A9 this yields (3 << 6) | 0x29 = 0xE9.
    if (lead < 0xE0) {
        const std::uint32_t cp = ((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
        i += 2;
        return cp;
    }
    if (lead < 0xF0) {
        const std::uint32_t cp =
            ((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
        i += 3;
        return cp;
    }
    const std::uint32_t cp = ((lead & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) |
                             ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu);
    i += 4;
    return cp;
}

}  // namespace

std::string describe_integer(std::uint64_t magnitude, bool negative) {
    std::string out = "integer `";
    if (negative) out += '-';
    out += std::to_string(magnitude);
    out += '`';
    return out;
}

std::string plain_decimal(double value) {
    // The shortest round-trip digits come from the scientific form; they are then laid out
    // without an exponent.
    char buffer[64];
    // The shortest form has at most 17 digits, so with sign, point and exponent it fits the
    // buffer. The steps below need the `e`, which means a finite value.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string out;
    std::size_t i = 0;
    if (text[0] == '-') {
        out += '-';
        i = 1;
    }
    std::string digits;
    for (; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    // strtol accepts the plus sign in `e+21` and needs a terminated string, hence the copy.
    const long exponent = std::strtol(std::string(text.substr(e + 1)).c_str(), nullptr, 10);
    // For 1.25e+21 the digits are `125` and point is 22, so 19 zeros follow. For 1e-07 point is
    // -6, so six zeros stand between `0.` and the 1. For 1.5e+00 point is 1, which splits the
    // digits.
    const long point = exponent + 1;  // digits before the decimal point
    const long count = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_float(double value) {
    std::string out = "floating point `";
    out += plain_decimal(value);
    out += '`';
    return out;
}

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    out.reserve(text.size() + 10);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        // This call moves i forward, so the loop header has no step and each `continue` below goes
        // on with the next character.
        const std::uint32_t cp = next_code_point(text, i);
        // These cases come before is_invisible, which would also match tab, line feed, carriage
        // return and NUL and write them in hex.
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        if (is_invisible(cp)) {
            // The largest code point, 10ffff, takes six hex digits.
            char hex[8];
            const auto result = std::to_chars(hex, hex + sizeof hex, cp, 16);
            out += "\\u{";
            out.append(hex, result.ptr);
            out += '}';
        } else {
            out.append(text, start, i - start);
        }
    }
    out += '"';
    return out;
}

}  // namespace trelvik
