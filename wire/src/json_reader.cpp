/*
 * Reads JSON with one position, pos_, that only moves forward towards end_: a step peeks past
 * blanks, consumes the bytes it recognises, and throws a ReadFailure with an offset when the input
 * does not fit. Typed integer reads go through parse_number, which keeps integers apart from
 * doubles, while skip_value checks the syntax of a value without keeping it. The container steps
 * stop in front of a closing bracket or brace and leave it for a separate call to consume.
 * to_read_error later turns a failure's offset into the line and column that people read.
 */
#include "wire/json_reader.hpp"

#include <charconv>
#include <cstring>

#include "value_description.hpp"

namespace trelvik {

namespace {

// Takes an int so that the result of peek() can be passed without a cast.
constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Whether a number whose double form is out of range lies above 1 in magnitude (it overflowed)
// rather than below (it underflowed to zero). `text` is syntactically valid JSON.
bool overflowed(std::string_view text) {
    std::size_t i = 0;
    if (text[i] == '-') ++i;
    // Value is about 0.ddd times 10^magnitude: 12.5 gives 2, and 0.05 gives -1 because one zero
    // follows the point before the first significant digit.
    std::int64_t magnitude = 0;  // decimal position of the first significant digit, roughly
    bool significant = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (text[i] != '0') significant = true;
        if (significant) ++magnitude;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            // Once a significant digit has been seen, further fraction digits add precision but do
            // not move the decimal position.
            if (significant) continue;
            if (text[i] != '0')
                significant = true;
            else
                --magnitude;
        }
    }
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        // Reading text[i] without a bounds check relies on the syntax having been checked: an
        // exponent mark is followed by a sign or a digit.
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        for (; i < text.size(); ++i) {
            // Digits stop counting once the exponent reaches a billion, which keeps the int64_t
            // from overflowing on an absurdly long exponent while leaving its sign and rough size
            // intact.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // 1e400 gives 1 + 400 and counts as overflow; 1e-400 gives 1 - 400 and counts as underflow.
    return magnitude + exponent > 0;
}

}  // namespace

std::string ReadError::text() const {
    std::string out = message;
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
    return out;
}

// Lines count from 1. The column is the number of bytes between the last newline and the failure
// point, so multi-byte characters count once per byte, and a point right after a newline has
// column 0.
ReadError to_read_error(std::string_view body, const ReadFailure& failure) {
    // An offset beyond the body is clamped to its end, which also bounds the loop below.
    const std::size_t point = std::min(failure.offset(), body.size());
    ReadError error{failure.message(), 1, point};
    for (std::size_t i = 0; i < point; ++i) {
        if (body[i] == '\n') {
            ++error.line;
            // Overwritten at each newline, so the last one before the point decides: in "a\nbc"
            // with point 3 the newline is at 1 and the column is 3 - 1 - 1 = 1.
            error.column = point - i - 1;
        }
    }
    return error;
}

namespace json_detail {

std::string duplicate_field_message(std::string_view key) {
    std::string out = "duplicate field `";
    out += key;
    out += '`';
    return out;
}

std::string missing_field_message(std::string_view key) {
    std::string out = "missing field `";
    out += key;
    out += '`';
    return out;
}

std::string invalid_length_message(std::size_t present, std::string_view expected) {
    std::string out = "invalid length ";
    out += std::to_string(present);
    out += ", expected ";
    out += expected;
    return out;
}

std::string unknown_variant_message(std::string_view name, std::span<const VariantCase> cases) {
    std::string out = "unknown variant `";
    out += name;
    out += "`, ";
    if (cases.empty()) {
        out += "there are no variants";
        return out;
    }
    // Two names read "expected `a` or `b`", three read "expected one of `a`, `b`, `c`".
    out += cases.size() == 1 ? "expected " : cases.size() == 2 ? "expected " : "expected one of ";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i != 0) out += cases.size() == 2 ? " or " : ", ";
        out += '`';
        out += cases[i].name;
        out += '`';
    }
    return out;
}

std::size_t find_variant(std::span<const VariantCase> cases, std::string_view name) {
    // Linear search on the exact name; the first match wins, and kNoField stands for no match.
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].name == name) return i;
    return kNoField;
}

}  // namespace json_detail

// ---- Blanks and failures ----

int JsonReader::peek_after_blanks() {
    // Skips the four JSON blanks and returns the next byte without consuming it, so callers
    // advance pos_ themselves once they accept the byte. At the end it returns kEnd, and calling
    // it again gives the same answer.
    while (pos_ != end_) {
        const unsigned char c = *pos_;
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++pos_;
    }
    return kEnd;
}

// For faults found after the offending byte was consumed: the offset is taken as it stands.
void JsonReader::fail_here(std::string message) const {
    throw ReadFailure(std::move(message), offset());
}

// For faults found by peeking: the offending byte is still unread, so one is added to count it as
// if it had been consumed. At the end there is no such byte and nothing is added.
void JsonReader::fail_after_peek(std::string message) const {
    throw ReadFailure(std::move(message), pos_ == end_ ? offset() : offset() + 1);
}

void JsonReader::fail_unplaced(std::string message) {
    throw ReadFailure(std::move(message), ReadFailure::kUnplaced);
}

void JsonReader::fail_invalid_type(std::string_view expected) {
    // Scalars are read to their end so the message can describe them and the offset falls behind
    // them. A malformed scalar therefore reports its own syntax error instead of the type
    // mismatch.
    const int c = peek();
    std::string found;
    switch (c) {
        case 'n':
            ++pos_;
            expect_rest_of_ident("ull");
            found = "null";
            break;
        case 't':
            ++pos_;
            expect_rest_of_ident("rue");
            found = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            expect_rest_of_ident("alse");
            found = "boolean `false`";
            break;
        case '"': {
            ++pos_;
            std::string scratch;
            std::string_view text;
            parse_string(scratch, text);
            // The text may be a view into scratch, so the description has to be built before this
            // block ends.
            found = describe_string(text);
            break;
        }
        case '[':
            // Lists and maps are named without being read, so the offset stays in front of the
            // opening bracket.
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (c == '-' || is_digit(c)) {
                const Number number = parse_number();
                switch (number.kind) {
                    case Number::Kind::Unsigned:
                        found = describe_integer(number.magnitude, false);
                        break;
                    case Number::Kind::Negative:
                        found = describe_integer(number.magnitude, true);
                        break;
                    case Number::Kind::Float:
                        found = describe_float(number.value);
                        break;
                }
                break;
            }
            // The end of the body also lands here, so callers that want an EOF message test for
            // kEnd first.
            fail_after_peek("expected value");
    }
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    fail_here(std::move(message));
}

// A double where an integer is wanted is a wrong type; an integer outside the range is a wrong
// value. With a maximum of 255, 1.5 gives "invalid type" and 300 gives "invalid value".
void JsonReader::fail_number(const Number& number, std::string_view type_text) {
    std::string message;
    if (number.kind == Number::Kind::Float) {
        message = "invalid type: ";
        message += describe_float(number.value);
    } else {
        message = "invalid value: ";
        message += describe_integer(number.magnitude, number.kind == Number::Kind::Negative);
    }
    message += ", expected ";
    message += type_text;
    fail_here(std::move(message));
}

// The caller has consumed the first letter. A mismatching byte is consumed before the failure, so
// the offset lies behind it. Nothing after the last letter is examined: in "nullx" the x is left
// for the next step to reject.
void JsonReader::expect_rest_of_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ == end_) fail_here("EOF while parsing a value");
        if (*pos_++ != static_cast<unsigned char>(expected)) fail_here("expected ident");
    }
}

// ---- Numbers ----

std::uint64_t JsonReader::read_unsigned_slow(std::string_view type_text, std::uint64_t max) {
    const int c = peek();
    if (c == '-' || is_digit(c)) {
        const Number number = parse_number();
        // Only integer notation is accepted: 5.0 and 1e2 come back as Float and fail even though
        // their values are whole.
        if (number.kind == Number::Kind::Unsigned && number.magnitude <= max)
            return number.magnitude;
        fail_number(number, type_text);
    }
    if (c == kEnd) fail_after_peek("EOF while parsing a value");
    fail_invalid_type(type_text);
}

std::int64_t JsonReader::read_signed_slow(std::string_view type_text, std::int64_t min,
                                          std::int64_t max) {
    const int c = peek();
    if (c == '-' || is_digit(c)) {
        const Number number = parse_number();
        if (number.kind == Number::Kind::Unsigned &&
            number.magnitude <= static_cast<std::uint64_t>(max))
            return static_cast<std::int64_t>(number.magnitude);
        // Negating min in unsigned arithmetic gives its magnitude even for INT64_MIN, where signed
        // negation would overflow: a min of -128 allows magnitudes up to 128. The result is
        // negated the same way below.
        if (number.kind == Number::Kind::Negative &&
            number.magnitude <= std::uint64_t{0} - static_cast<std::uint64_t>(min))
            return static_cast<std::int64_t>(std::uint64_t{0} - number.magnitude);
        fail_number(number, type_text);
    }
    if (c == kEnd) fail_after_peek("EOF while parsing a value");
    fail_invalid_type(type_text);
}

// The point is at a minus sign or a digit. Integers that fit 64 bits stay integers; a number
// with a fraction or an exponent, -0, and integers beyond 64 bits become doubles.
JsonReader::Number JsonReader::parse_number() {
    const unsigned char* first = pos_;
    const bool negative = *pos_ == '-';
    if (negative) ++pos_;
    if (pos_ == end_) fail_here("EOF while parsing a value");
    const unsigned char lead = *pos_++;
    std::uint64_t significand = 0;
    bool is_float = false;
    if (lead == '0') {
        // JSON allows no leading zeros, so 01 fails here while 0, 0.5 and 0e1 go on.
        if (pos_ != end_ && is_digit(*pos_)) fail_after_peek("invalid number");
    } else if (lead >= '1' && lead <= '9') {
        significand = lead - '0';
        while (pos_ != end_ && is_digit(*pos_)) {
            const unsigned digit = *pos_ - '0';
            // Tests whether appending the digit would pass UINT64_MAX before doing it. After
            // 1844674407370955161 a 5 still fits, being exactly the maximum, while a 6 turns the
            // number into a double. The remaining digits are then only stepped over, as
            // parse_float reads the text again from its start.
            if (significand > (UINT64_MAX - digit) / 10) {
                is_float = true;
                while (pos_ != end_ && is_digit(*pos_))
                    ++pos_;
                break;
            }
            significand = significand * 10 + digit;
            ++pos_;
        }
    } else {
        fail_here("invalid number");
    }
    if (pos_ != end_ && *pos_ == '.') {
        ++pos_;
        if (pos_ == end_) fail_after_peek("EOF while parsing a value");
        if (!is_digit(*pos_)) fail_after_peek("invalid number");
        while (pos_ != end_ && is_digit(*pos_))
            ++pos_;
        is_float = true;
    }
    if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
        ++pos_;
        if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
        if (pos_ == end_) fail_here("EOF while parsing a value");
        if (!is_digit(*pos_++)) fail_here("invalid number");
        while (pos_ != end_ && is_digit(*pos_))
            ++pos_;
        is_float = true;
    }
    // pos_ must already be behind the whole number, because parse_float takes the text from first
    // up to pos_.
    if (is_float) return Number{Number::Kind::Float, 0, parse_float(first)};
    if (!negative) return Number{Number::Kind::Unsigned, significand, 0.0};
    // -0 and negatives beyond the 64-bit range are doubles, like any other non-integer.
    if (significand == 0 || significand > (std::uint64_t{1} << 63))
        return Number{Number::Kind::Float, 0, -static_cast<double>(significand)};
    return Number{Number::Kind::Negative, significand, 0.0};
}

double JsonReader::parse_float(const unsigned char* first) {
    const char* begin = reinterpret_cast<const char*>(first);
    const char* end = reinterpret_cast<const char*>(pos_);
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    (void)ptr;
    // from_chars leaves value unmodified and gives the same error for too large and too small, so
    // the text decides: too large fails, too small becomes a zero that keeps its sign.
    if (ec == std::errc::result_out_of_range) {
        const std::string_view text(begin, static_cast<std::size_t>(end - begin));
        if (overflowed(text)) fail_here("number out of range");
        return *begin == '-' ? -0.0 : 0.0;
    }
    return value;
}

void JsonReader::skip_number() {
    // Follows the grammar of parse_number without computing a value, so an overlong integer or an
    // exponent such as 1e999 passes when skipped. A number cut short by the end of the body is
    // "invalid number" here.
    if (*pos_ == '-') ++pos_;
    if (pos_ == end_) fail_here("invalid number");
    const unsigned char lead = *pos_++;
    if (lead == '0') {
        if (pos_ != end_ && is_digit(*pos_)) fail_after_peek("invalid number");
    } else if (lead >= '1' && lead <= '9') {
        while (pos_ != end_ && is_digit(*pos_))
            ++pos_;
    } else {
        fail_here("invalid number");
    }
    if (pos_ != end_ && *pos_ == '.') {
        ++pos_;
        if (pos_ == end_ || !is_digit(*pos_)) fail_after_peek("invalid number");
        while (pos_ != end_ && is_digit(*pos_))
            ++pos_;
    }
    if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
        ++pos_;
        if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
        if (pos_ == end_) fail_here("invalid number");
        if (!is_digit(*pos_++)) fail_here("invalid number");
        while (pos_ != end_ && is_digit(*pos_))
            ++pos_;
    }
}

// ---- Nulls, skipping, the end of the body ----

void JsonReader::read_null(std::string_view expected) {
    const int c = peek();
    if (c == 'n') {
        ++pos_;
        expect_rest_of_ident("ull");
        return;
    }
    if (c == kEnd) fail_after_peek("EOF while parsing a value");
    fail_invalid_type(expected);
}

void JsonReader::skip_value() {
    // Open brackets and braces, innermost last: the nesting lives on the heap, bounded by the
    // body's size, so no depth can overflow the stack.
    std::string open;
    for (;;) {
        const int c = peek();
        switch (c) {
            case 'n':
                ++pos_;
                expect_rest_of_ident("ull");
                break;
            case 't':
                ++pos_;
                expect_rest_of_ident("rue");
                break;
            case 'f':
                ++pos_;
                expect_rest_of_ident("alse");
                break;
            case '"':
                ++pos_;
                skip_string();
                break;
            case '[':
            case '{': {
                ++pos_;
                const int inner = peek();
                // An empty container is already a complete value, so it is never pushed and
                // control goes straight to the closing loop.
                if (inner == (c == '[' ? ']' : '}')) {
                    ++pos_;
                    break;
                }
                if (inner == kEnd)
                    fail_after_peek(c == '[' ? "EOF while parsing a list"
                                             : "EOF while parsing an object");
                // Pushed only once something follows the bracket; the closing loop pops it at the
                // matching close.
                open.push_back(static_cast<char>(c));
                if (c == '{') {
                    if (inner != '"') fail_after_peek("key must be a string");
                    // The first key and its colon are taken here, later ones after a comma below,
                    // so the outer loop always starts at a value.
                    ++pos_;
                    skip_string();
                    take_colon();
                }
                // The container is not complete yet: read its first value before looking for a
                // comma or a close.
                continue;
            }
            default:
                if (c == '-' || is_digit(c)) {
                    skip_number();
                    break;
                }
                if (c == kEnd) fail_after_peek("EOF while parsing a value");
                fail_after_peek("expected value");
        }
        // After a value: close what is complete, stop at a comma that opens the next one.
        for (;;) {
            // With nothing open the requested value is complete, and pos_ rests right behind it
            // with any following blanks unread.
            if (open.empty()) return;
            const bool list = open.back() == '[';
            const int close = list ? ']' : '}';
            const int next = peek();
            if (next == close) {
                ++pos_;
                open.pop_back();
                // The closed container is itself a value in the one around it, so the check
                // repeats: in [[1]] the 1 is followed by two rounds of closing.
                continue;
            }
            if (next == ',') {
                ++pos_;
                const int after = peek();
                if (after == close) fail_after_peek("trailing comma");
                if (!list) {
                    if (after == kEnd) fail_after_peek("EOF while parsing an object");
                    if (after != '"') fail_after_peek("key must be a string");
                    ++pos_;
                    skip_string();
                    take_colon();
                }
                // Leaves only the closing loop; the outer loop then reads the value after the
                // comma.
                break;
            }
            if (next == kEnd)
                fail_after_peek(list ? "EOF while parsing a list" : "EOF while parsing an object");
            fail_after_peek(list ? "expected `,` or `]`" : "expected `,` or `}`");
        }
    }
}

void JsonReader::finish() {
    // Blanks after the value are accepted; anything else is an error.
    if (peek() != kEnd) fail_after_peek("trailing characters");
}

// ---- Container steps ----

bool JsonReader::next_element_slow(bool first) {
    int c = peek();
    // The bracket stays unread, here and in the fast return, for close_array to consume.
    if (c == ']') return false;
    if (c == ',' && !first) {
        ++pos_;
        c = peek();
        if (c == ']') fail_after_peek("trailing comma");
        if (c == kEnd) fail_after_peek("EOF while parsing a value");
        return true;
    }
    if (c == kEnd) fail_after_peek("EOF while parsing a list");
    if (!first) fail_after_peek("expected `,` or `]`");
    // A first element is not checked for being a value: in [,1] this returns true with the point
    // at the comma, and the element's own reader has to reject it.
    return true;
}

void JsonReader::close_array() {
    const int c = peek();
    if (c == ']') {
        ++pos_;
        return;
    }
    // More elements than the caller wanted: the comma is consumed so that a bare trailing comma
    // can be told from a surplus element.
    if (c == ',') {
        ++pos_;
        if (peek() == ']') fail_after_peek("trailing comma");
        fail_after_peek("trailing characters");
    }
    if (c == kEnd) fail_after_peek("EOF while parsing a list");
    fail_after_peek("trailing characters");
}

bool JsonReader::next_key_slow(bool first, std::string_view& key, std::string& scratch) {
    int c = peek();
    // As with lists, the closing brace stays unread.
    if (c == '}') return false;
    if (c == ',' && !first) {
        ++pos_;
        c = peek();
        if (c != '"') {
            if (c == '}') fail_after_peek("trailing comma");
            if (c == kEnd) fail_after_peek("EOF while parsing a value");
            fail_after_peek("key must be a string");
        }
    } else if (c == kEnd) {
        fail_after_peek("EOF while parsing an object");
    } else if (!first) {
        fail_after_peek("expected `,` or `}`");
    } else if (c != '"') {
        fail_after_peek("key must be a string");
    }
    // Skips the opening quote, as parse_string expects. The key views either the body or scratch,
    // so it is valid only until scratch is changed.
    ++pos_;
    parse_string(scratch, key);
    return true;
}

void JsonReader::take_colon_slow() {
    const int c = peek();
    if (c == ':') {
        ++pos_;
        return;
    }
    if (c == kEnd) fail_after_peek("EOF while parsing an object");
    fail_after_peek("expected `:`");
}

std::size_t JsonReader::place_after_close(char close) {
    // Gives an offset behind a container instead of checking it: a different byte raises no error
    // here and just leaves the point in front of it. For a list followed by ", 3]" the comma and
    // blanks are passed and the result is the offset of the 3.
    const int c = peek();
    if (c == close) {
        ++pos_;
    } else if (close == ']' && c == ',') {
        ++pos_;
        peek();
    }
    return offset();
}

}  // namespace trelvik
