// Template bodies of the container readers declared in json_reader.hpp; include that header
// instead of this one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trelvik {

namespace json_detail {

// Walks JSON text with one shared JsonReader position and hands each field, element or payload to
// a callback that reads it in place. The inline readers take compact bytes directly and pass
// anything else to a slow form, which picks up from a position they have not moved or have put
// back. The container readers are built on these: they step to the next key or element, call back,
// then pass the closing bracket. Failures travel as ReadFailure exceptions; a record, sequence or
// tuple gives a place to one that has none, and read_body turns it into an error result.
inline constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

inline std::size_t find_name(std::span<const std::string_view> names, std::string_view key) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) return i;
    return kNoField;
}

std::string duplicate_field_message(std::string_view key);
std::string missing_field_message(std::string_view key);
std::string invalid_length_message(std::size_t present, std::string_view expected);
std::string unknown_variant_message(std::string_view name, std::span<const VariantCase> cases);
std::size_t find_variant(std::span<const VariantCase> cases, std::string_view name);

// Bytes that may stand in a key without a closer look: printable ASCII but the quote and the
// backslash.
inline constexpr auto kPlainKeyByte = [] {
    // Starts all false, so control bytes, 0x7F and everything above it end the fast key scan.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c)
        plain[c] = c != '"' && c != '\\';
    return plain;
}();

}  // namespace json_detail

// ---- Inline fast paths: compact text and short integers; anything else takes the slow form ----

inline bool JsonReader::take_short_integer(std::uint64_t& magnitude, bool& negative) {
    // Works on a copy of the position and stores it only on success, so a refusal leaves pos_ and
    // magnitude untouched; negative may already be set by then.
    const unsigned char* p = pos_;
    negative = p != end_ && *p == '-';
    if (negative) ++p;
    if (p == end_ || *p < '0' || *p > '9') return false;
    std::uint64_t value = 0;
    const unsigned char* digits = p;
    // At most 18 digits are taken: 999999999999999999 fits both 64-bit types, so the sum cannot
    // overflow. A 19th digit is still at p afterwards and makes the next check refuse the number.
    while (p != end_ && *p >= '0' && *p <= '9' && p - digits < 18)
        value = value * 10 + (*p++ - '0');
    if (p != end_ && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E'))
        return false;
    // A leading zero before more digits and -0 both need the slow form's verdict.
    if (*digits == '0' && (p - digits > 1 || negative)) return false;
    magnitude = value;
    pos_ = p;
    return true;
}

inline std::uint64_t JsonReader::read_unsigned(std::string_view type_text, std::uint64_t max) {
    const unsigned char* start = pos_;
    std::uint64_t magnitude;
    bool negative;
    if (peek() != kEnd && take_short_integer(magnitude, negative)) {
        if (!negative && magnitude <= max) return magnitude;
        // take_short_integer has already moved past the number, so the slow form would otherwise
        // start behind it. With max 255, the text 300 parses here, fails the range test and is
        // read again from the start.
        pos_ = start;
    }
    return read_unsigned_slow(type_text, max);
}

inline std::int64_t JsonReader::read_signed(std::string_view type_text, std::int64_t min,
                                            std::int64_t max) {
    const unsigned char* start = pos_;
    std::uint64_t magnitude;
    bool negative;
    if (peek() != kEnd && take_short_integer(magnitude, negative)) {
        // Under 18 digits, so the magnitude fits a signed 64-bit value either way.
        const std::int64_t value =
            negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        if (value >= min && value <= max) return value;
        pos_ = start;
    }
    return read_signed_slow(type_text, min, max);
}

// Returns true with the position on the element's first byte, or false with it still on the
// closing bracket, which the caller must pass itself.
inline bool JsonReader::next_element(bool first) {
    if (pos_ != end_) {
        const unsigned char c = *pos_;
        if (c == ']') return false;
        if (first) {
            // Only blanks and control bytes are ruled out here; whether the byte can begin a value
            // is left to the element's reader.
            if (c > ' ') return true;
        } else if (c == ',' && end_ - pos_ > 1 && pos_[1] > ' ' && pos_[1] != ']') {
            ++pos_;
            return true;
        }
    }
    return next_element_slow(first);
}

// On the fast path key is a view into the body itself, without a copy, and scratch is not touched.
// For ,"tick":5 the key is tick and the position ends on the colon. Only the local p moves before
// that, so each fallback hands the slow form the position as it was on entry.
inline bool JsonReader::next_key(bool first, std::string_view& key, std::string& scratch) {
    const unsigned char* p = pos_;
    if (!first) {
        if (p == end_ || *p != ',') return next_key_slow(first, key, scratch);
        ++p;
    }
    if (p == end_ || *p != '"') return next_key_slow(first, key, scratch);
    const unsigned char* start = ++p;
    while (p != end_ && json_detail::kPlainKeyByte[*p])
        ++p;
    // The scan also stops at a backslash or a non-ASCII byte; only a quote proves that the whole
    // key was plain.
    if (p == end_ || *p != '"') return next_key_slow(first, key, scratch);
    key =
        std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
    pos_ = p + 1;
    return true;
}

inline void JsonReader::take_colon() {
    if (pos_ != end_ && *pos_ == ':') {
        ++pos_;
        return;
    }
    take_colon_slow();
}

// Accepts an object with keys in any order or an array in the order of shape.fields. read_field
// gets the index into shape.fields and must consume exactly that value.
template <class ReadField>
void read_record(JsonReader& in, const RecordShape& shape, ReadField&& read_field) {
    const int c = in.peek();
    if (c == '{') {
        in.advance();
        std::uint64_t seen = 0;
        std::string scratch;
        std::string_view key;
        try {
            for (bool first = true; in.next_key(first, key, scratch); first = false) {
                const std::size_t index = json_detail::find_name(shape.fields, key);
                // An unknown key is skipped with its value and leaves no mark in seen, so it may
                // even repeat.
                if (index == json_detail::kNoField) {
                    in.take_colon();
                    in.skip_value();
                    continue;
                }
                // One bit stands for each field, so a shape can have at most 64; index 2 gives bit
                // 4.
                const std::uint64_t bit = std::uint64_t{1} << index;
                if (seen & bit) {
                    // The point lies after the blanks behind the key; the value is not read.
                    in.peek();
                    in.fail_here(json_detail::duplicate_field_message(key));
                }
                seen |= bit;
                in.take_colon();
                read_field(in, index);
            }
        } catch (ReadFailure& failure) {
            // The innermost container to catch an unplaced failure sets its place; the rethrow
            // passes on the same object, so outer containers find it placed.
            if (!failure.placed()) failure.place(in.place_after_close('}'));
            throw;
        }
        in.advance();
        // With three fields, defaulted 0b100 and seen 0b001, field 1 is reported missing while
        // field 2 may be absent. Bits beyond the last field are set too, but the loop never looks
        // at them.
        const std::uint64_t required = ~shape.defaulted;
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            const std::uint64_t bit = std::uint64_t{1} << i;
            if ((required & bit) && !(seen & bit))
                in.fail_here(json_detail::missing_field_message(shape.fields[i]));
        }
        return;
    }
    if (c == '[') {
        in.advance();
        try {
            bool closed = false;
            for (std::size_t i = 0; i < shape.fields.size(); ++i) {
                if (!closed && in.next_element(i == 0)) {
                    read_field(in, i);
                    continue;
                }
                // Once the array has ended, next_element is not called again and each remaining
                // field must be defaulted. With three fields and only the last defaulted, [1,2]
                // passes and [1] fails with length 1. read_field is not called for an omitted
                // field, so its target keeps the value it had.
                closed = true;
                if (shape.defaulted & (std::uint64_t{1} << i)) continue;
                in.advance();
                in.fail_here(json_detail::invalid_length_message(i, shape.array_text));
            }
            // After an early end the bracket is still unread and one step passes it; otherwise all
            // fields were read and close_array must find the end.
            if (closed)
                in.advance();
            else
                in.close_array();
        } catch (ReadFailure& failure) {
            if (!failure.placed()) failure.place(in.place_after_close(']'));
            throw;
        }
        return;
    }
    if (c == JsonReader::kEnd) in.fail_after_peek("EOF while parsing a value");
    in.fail_invalid_type(shape.type_text);
}

// Calls read_element once per element, with no limit on their number; an empty array calls it not
// at all.
template <class ReadElement>
void read_sequence(JsonReader& in, ReadElement&& read_element) {
    const int c = in.peek();
    if (c == '[') {
        in.advance();
        try {
            for (bool first = true; in.next_element(first); first = false)
                read_element(in);
        } catch (ReadFailure& failure) {
            if (!failure.placed()) failure.place(in.place_after_close(']'));
            throw;
        }
        in.advance();
        return;
    }
    if (c == JsonReader::kEnd) in.fail_after_peek("EOF while parsing a value");
    in.fail_invalid_type("a sequence");
}

// Demands exactly size elements. With size 3, [1,2] fails with length 2, while a longer array is
// left to close_array.
template <class ReadElement>
void read_tuple(JsonReader& in, std::string_view type_text, std::size_t size,
                ReadElement&& read_element) {
    const int c = in.peek();
    if (c == '[') {
        in.advance();
        try {
            for (std::size_t i = 0; i < size; ++i) {
                if (!in.next_element(i == 0)) {
                    in.advance();
                    in.fail_here(json_detail::invalid_length_message(i, type_text));
                }
                read_element(in, i);
            }
            in.close_array();
        } catch (ReadFailure& failure) {
            if (!failure.placed()) failure.place(in.place_after_close(']'));
            throw;
        }
        return;
    }
    if (c == JsonReader::kEnd) in.fail_after_peek("EOF while parsing a value");
    in.fail_invalid_type(type_text);
}

// Returns the index into cases of the named variant, given as a bare string or as an object with a
// single key. A Unit case may take either form, the object then holding null; a Newtype case needs
// the object. Nothing is caught here, so an unplaced failure gets its place from the enclosing
// container or read_body.
template <class ReadPayload>
std::size_t read_variant(JsonReader& in, std::span<const VariantCase> cases,
                         ReadPayload&& read_payload) {
    const int c = in.peek();
    if (c == '{') {
        in.advance();
        const std::string name = in.read_string("variant identifier");
        const std::size_t index = json_detail::find_variant(cases, name);
        if (index == json_detail::kNoField)
            in.fail_here(json_detail::unknown_variant_message(name, cases));
        in.take_colon();
        if (cases[index].kind == VariantKind::Unit)
            in.read_null("unit");
        else
            read_payload(in, index);
        // One key is all the object may hold, so a comma here fails like any other byte that is
        // not the closing brace.
        const int close = in.peek();
        if (close == '}') {
            in.advance();
            return index;
        }
        if (close == JsonReader::kEnd) in.fail_after_peek("EOF while parsing an object");
        in.fail_after_peek("expected value");
    }
    if (c == '"') {
        const std::string name = in.read_string("variant identifier");
        const std::size_t index = json_detail::find_variant(cases, name);
        if (index == json_detail::kNoField)
            in.fail_here(json_detail::unknown_variant_message(name, cases));
        if (cases[index].kind == VariantKind::Newtype)
            JsonReader::fail_unplaced("invalid type: unit variant, expected newtype variant");
        return index;
    }
    if (c == JsonReader::kEnd) in.fail_after_peek("EOF while parsing a value");
    in.fail_after_peek("expected value");
}

// The result type follows from what read returns. Only ReadFailure becomes an error result; other
// exceptions pass through.
template <class Read>
auto read_body(std::string_view body, Read&& read)
    -> ReadResult<decltype(read(std::declval<JsonReader&>()))> {
    JsonReader in(body);
    try {
        auto value = read(in);
        // Runs after the value is read, so a failure raised here discards a value that was itself
        // complete.
        in.finish();
        return value;
    } catch (ReadFailure& failure) {
        if (!failure.placed()) failure.place(in.offset());
        return to_read_error(body, failure);
    }
}

}  // namespace trelvik
