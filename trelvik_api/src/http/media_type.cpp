/*
 * Reads a header value against the media type grammar in a single pass, then compares the subtype.
 * is_json_media_type drives a Cursor whose steps share the position `at` and only move it forward,
 * so the first step that does not fit ends the check with false. The subtype is judged after the
 * parameters have parsed, so a JSON subtype followed by a malformed parameter is refused.
 */
#include "http/media_type.hpp"

#include <cstddef>
#include <string_view>

namespace trelvik::http {
namespace {

bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A small cursor over the header value; every step either consumes what it expects or fails.
struct Cursor {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at == text.size(); }
    // Reads without a bounds check, so callers test done() first.
    char peek() const { return text[at]; }
    void skip_blanks() {
        while (!done() && is_blank(peek()))
            ++at;
    }
    bool eat(char c) {
        if (done() || peek() != c) return false;
        ++at;
        return true;
    }
    // Empty when no token character stands at the cursor; callers take that as a failure.
    std::string_view token() {
        const std::size_t start = at;
        while (!done() && is_tchar(peek()))
            ++at;
        return text.substr(start, at - start);
    }
    bool quoted_string() {
        if (!eat('"')) return false;
        while (!done()) {
            // Unsigned, since bytes from 0x80 up would be negative in a signed char and count as
            // control characters below.
            const unsigned char c = static_cast<unsigned char>(peek());
            ++at;
            if (c == '"') return true;
            // The character after a backslash is taken unseen, so an escaped quote does not end
            // the string.
            if (c == '\\') {
                if (done()) return false;
                ++at;
            } else if (c < 0x20 && c != '\t') {
                return false;
            } else if (c == 0x7f) {
                return false;
            }
        }
        return false;
    }
};

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool is_json_media_type(std::string_view value) {
    Cursor in{value};
    in.skip_blanks();
    if (in.token().empty() || !in.eat('/')) return false;
    const std::string_view subtype = in.token();
    if (subtype.empty()) return false;
    // parameters = *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] )
    for (;;) {
        in.skip_blanks();
        if (in.done()) break;
        if (!in.eat(';')) return false;
        in.skip_blanks();
        // Empty parameters are allowed, as in "application/json;"; a second ';' is left for the
        // next round to eat.
        if (in.done() || in.peek() == ';') continue;
        if (in.token().empty() || !in.eat('=')) return false;
        if (!in.done() && in.peek() == '"') {
            if (!in.quoted_string()) return false;
        } else if (in.token().empty()) {
            return false;
        }
    }
    // The subtype must be longer than the suffix: "problem+json" passes with 12 characters against
    // 5, a bare "+json" does not.
    constexpr std::string_view kSuffix = "+json";
    return iequals(subtype, "json") ||
           (subtype.size() > kSuffix.size() &&
            iequals(subtype.substr(subtype.size() - kSuffix.size()), kSuffix));
}

}  // namespace trelvik::http
