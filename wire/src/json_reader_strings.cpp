// Reading and skipping JSON strings: escapes, surrogate pairs and the UTF-8 check.
#include "wire/json_reader.hpp"

#include <cstdint>
#include <string>

namespace trelvik {

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_utf8(const unsigned char* p, const unsigned char* end) {
    while (p != end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t extra;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i <= extra; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += extra + 1;
    }
    return true;
}

}  // namespace

// ---- Strings ----

std::string JsonReader::read_string(std::string_view expected) {
    const int c = peek();
    if (c == '"') {
        ++pos_;
        std::string scratch;
        std::string_view text;
        parse_string(scratch, text);
        if (text.data() != scratch.data()) scratch.assign(text);
        return scratch;
    }
    if (c == kEnd) fail_after_peek("EOF while parsing a value");
    fail_invalid_type(expected);
}

// The point is just after the opening quote. `text` is a view into the body when the string has
// no escapes, and into `scratch` otherwise. UTF-8 is judged on the whole string once it closed,
// so an earlier fault inside it (an escape, a control byte, the end) is reported first.
void JsonReader::parse_string(std::string& scratch, std::string_view& text) {
    const unsigned char* segment = pos_;
    bool escaped = false;
    bool non_ascii = false;
    bool valid = true;
    for (;;) {
        while (pos_ != end_ && *pos_ != '"' && *pos_ != '\\' && *pos_ >= 0x20) {
            non_ascii |= *pos_ >= 0x80;
            ++pos_;
        }
        if (pos_ == end_) fail_here("EOF while parsing a string");
        const unsigned char c = *pos_;
        if (c == '"' || c == '\\') {
            // Escapes always give whole characters, so checking each raw stretch on its own
            // judges the resolved string as a whole.
            if (non_ascii && valid) valid = is_utf8(segment, pos_);
            non_ascii = false;
        }
        if (c == '"') {
            const char* raw = reinterpret_cast<const char*>(segment);
            const std::size_t length = static_cast<std::size_t>(pos_ - segment);
            ++pos_;
            if (!valid) fail_here("invalid unicode code point");
            if (escaped) {
                scratch.append(raw, length);
                text = scratch;
            } else {
                text = std::string_view(raw, length);
            }
            return;
        }
        if (c == '\\') {
            if (!escaped) scratch.clear();
            escaped = true;
            scratch.append(reinterpret_cast<const char*>(segment),
                           static_cast<std::size_t>(pos_ - segment));
            ++pos_;
            parse_escape(scratch);
            segment = pos_;
            continue;
        }
        ++pos_;
        fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

void JsonReader::parse_escape(std::string& out) {
    if (pos_ == end_) fail_here("EOF while parsing a string");
    switch (*pos_++) {
        case '"':
            out.push_back('"');
            return;
        case '\\':
            out.push_back('\\');
            return;
        case '/':
            out.push_back('/');
            return;
        case 'b':
            out.push_back('\b');
            return;
        case 'f':
            out.push_back('\f');
            return;
        case 'n':
            out.push_back('\n');
            return;
        case 'r':
            out.push_back('\r');
            return;
        case 't':
            out.push_back('\t');
            return;
        case 'u':
            break;
        default:
            fail_here("invalid escape");
    }
    std::uint32_t code = parse_hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
    if (code >= 0xD800 && code <= 0xDBFF) {
        for (unsigned char expected : {'\\', 'u'}) {
            if (pos_ == end_) fail_here("EOF while parsing a string");
            if (*pos_++ != expected) fail_here("unexpected end of hex escape");
        }
        const std::uint32_t trail = parse_hex4();
        if (trail < 0xDC00 || trail > 0xDFFF) fail_here("lone leading surrogate in hex escape");
        code = 0x10000 + ((code - 0xD800) << 10) + (trail - 0xDC00);
    }
    append_utf8(out, code);
}

std::uint32_t JsonReader::parse_hex4() {
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ == end_) fail_here("EOF while parsing a string");
        const int digit = hex_value(*pos_++);
        if (digit < 0) fail_here("invalid escape");
        code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return code;
}

// A skipped string is only scanned: its escapes must be well-formed, but its UTF-8 and the
// pairing of surrogate escapes are not judged, since nothing reads its text. A control byte is
// reported at its own offset here (before the byte).
void JsonReader::skip_string() {
    for (;;) {
        while (pos_ != end_ && *pos_ != '"' && *pos_ != '\\' && *pos_ >= 0x20)
            ++pos_;
        if (pos_ == end_) fail_here("EOF while parsing a string");
        const unsigned char c = *pos_;
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c != '\\')
            fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        ++pos_;
        if (pos_ == end_) fail_here("EOF while parsing a string");
        switch (*pos_++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                parse_hex4();
                break;
            default:
                fail_here("invalid escape");
        }
    }
}

}  // namespace trelvik
