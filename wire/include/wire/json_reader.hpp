// Reading JSON bodies straight into typed records, in one pass over memory and without building
// a document tree. Every body reader of both programs goes through here, so the fault messages
// and their line and column are the same everywhere.
//
// Inside a read, faults travel as ReadFailure exceptions: the hot path then carries no error
// checks. read_body turns them into a ReadError value at the edge, so callers of the whole-body
// readers never see an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace trelvik {

// The failure of a body reader: a fixed message and the line and column of the error point.
struct ReadError {
    std::string message;
    std::size_t line = 1;
    std::size_t column = 0;

    // message, " at line ", line, " column ", column.
    std::string text() const;

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

// A value read from a whole body, or the read error that ended the read.
template <class T>
class ReadResult {
  public:
    ReadResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    ReadResult(ReadError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const ReadError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, ReadError> state_;
};

// A fault found during a read. `offset` is the error point as a byte offset into the body; an
// unplaced failure gets its point from the enclosing container once that has run its closing
// step (see JsonReader::fail_unplaced).
class ReadFailure : public std::exception {
  public:
    static constexpr std::size_t kUnplaced = std::numeric_limits<std::size_t>::max();

    ReadFailure(std::string message, std::size_t offset)
        : message_(std::move(message)), offset_(offset) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    std::size_t offset() const { return offset_; }
    bool placed() const { return offset_ != kUnplaced; }
    void place(std::size_t offset) { offset_ = offset; }

  private:
    std::string message_;
    std::size_t offset_;
};

// The reading point in a body held whole in memory. Reading functions skip the blanks (space,
// tab, line feed, carriage return) before a value themselves and leave the point just after
// what they read. Every failure throws ReadFailure with the exact message and error point.
class JsonReader {
  public:
    static constexpr int kEnd = -1;

    explicit JsonReader(std::string_view body)
        : begin_(reinterpret_cast<const unsigned char*>(body.data())),
          pos_(begin_),
          end_(begin_ + body.size()) {}

    std::string_view body() const {
        return {reinterpret_cast<const char*>(begin_), static_cast<std::size_t>(end_ - begin_)};
    }
    std::size_t offset() const { return static_cast<std::size_t>(pos_ - begin_); }

    // Skips blanks and returns the next byte (0 to 255) without taking it, or kEnd.
    int peek() {
        if (pos_ != end_ && *pos_ > ' ') return *pos_;
        return peek_after_blanks();
    }
    // Takes the byte that peek returned.
    void advance() { ++pos_; }

    // ---- Failures (each throws ReadFailure) ----

    // Error point: the current reading point.
    [[noreturn]] void fail_here(std::string message) const;
    // Error point: just after the next byte (the end of the body when there is none), so the
    // column is that byte's own column counted from 1.
    [[noreturn]] void fail_after_peek(std::string message) const;
    // For a fault whose point the enclosing container decides: every container reader here
    // places it after its own closing step (blanks, then a closing bracket or brace, or a comma
    // and the blanks after it), then passes it on.
    [[noreturn]] static void fail_unplaced(std::string message);
    // Reads the value at the reading point to describe it, then fails with "invalid type: <value
    // found>, expected <expected>" (a fault inside that value fails with its own message).
    [[noreturn]] void fail_invalid_type(std::string_view expected);

    // ---- Values ----

    // Integers by the field's range; type texts "u64", "u32", "i32".
    std::uint64_t read_u64() {
        return read_unsigned("u64", std::numeric_limits<std::uint64_t>::max());
    }
    std::uint32_t read_u32() {
        return static_cast<std::uint32_t>(
            read_unsigned("u32", std::numeric_limits<std::uint32_t>::max()));
    }
    std::int32_t read_i32() {
        return static_cast<std::int32_t>(read_signed("i32",
                                                     std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max()));
    }
    // Any integer in min ..= max, for fields of other widths; `type_text` names the field's type.
    std::uint64_t read_unsigned(std::string_view type_text, std::uint64_t max);
    std::int64_t read_signed(std::string_view type_text, std::int64_t min, std::int64_t max);
    // A string with its escapes resolved; it must be UTF-8. Other values fail with the
    // invalid-type message naming `expected`.
    std::string read_string(std::string_view expected = "a string");
    // The value null; other values fail with the invalid-type message naming `expected`.
    void read_null(std::string_view expected = "unit");
    // Skips one well-formed value of any kind and nesting depth, without recursion.
    void skip_value();
    // After the body's one value only blanks may follow; anything else is "trailing characters".
    void finish();

    // ---- Building blocks of the container readers below ----

    // After an opening bracket or brace: is another element or member there? `first` tells
    // whether none came yet. Fails on a missing comma, a trailing comma or the end of the body.
    // Leaves the point at the element, or before the closing bracket (for advance() to take)
    // when it answers false.
    bool next_element(bool first);
    // After the last element a fixed-size array may hold: takes the closing bracket, or fails.
    void close_array();
    // After an opening brace: reads the next key (escapes resolved, UTF-8 checked) or answers
    // false before the closing brace, which advance() then takes. `first` as for next_element.
    // A key without escapes is a view into the body; otherwise `scratch` holds it.
    bool next_key(bool first, std::string_view& key, std::string& scratch);
    // Takes the blanks and the colon after a key.
    void take_colon();
    // The error point the enclosing container gives an unplaced failure (see fail_unplaced);
    // takes the bytes of that closing step.
    std::size_t place_after_close(char close);

  private:
    // A number as the reader met it: a non-negative integer, a negative one, or anything else
    // (fraction, exponent, -0, beyond 64 bits) as a double.
    struct Number {
        enum class Kind { Unsigned, Negative, Float } kind;
        std::uint64_t magnitude;  // Unsigned: the value; Negative: its absolute value
        double value;             // Float
    };

    // The common compact case inline; the slow forms handle blanks, escapes and every fault.
    int peek_after_blanks();
    bool take_short_integer(std::uint64_t& magnitude, bool& negative);
    std::uint64_t read_unsigned_slow(std::string_view type_text, std::uint64_t max);
    std::int64_t read_signed_slow(std::string_view type_text, std::int64_t min, std::int64_t max);
    bool next_element_slow(bool first);
    bool next_key_slow(bool first, std::string_view& key, std::string& scratch);
    void take_colon_slow();
    Number parse_number();
    double parse_float(const unsigned char* first);
    [[noreturn]] void fail_number(const Number& number, std::string_view type_text);
    void expect_rest_of_ident(std::string_view rest);
    void parse_string(std::string& scratch, std::string_view& text);
    void parse_escape(std::string& out);
    std::uint32_t parse_hex4();
    void skip_string();
    void skip_number();

    const unsigned char* begin_;
    const unsigned char* pos_;
    const unsigned char* end_;
};

// How a record is read: its fields in declaration order and the texts of its read errors.
struct RecordShape {
    std::string_view type_text;                // e.g. "struct Position"
    std::string_view array_text;               // e.g. "struct Position with 3 elements"
    std::span<const std::string_view> fields;  // at most 64
    // Bit i set: field i may be absent (object form) or left out at the end (array form) and
    // then keeps the value the caller gave it before the read.
    std::uint64_t defaulted = 0;
};

// Reads a record from an object (keys in any order, unknown keys skipped with their value, a
// repeated field refused, missing fields reported in declaration order) or from an array of its
// field values in declaration order. read_field(JsonReader&, std::size_t field_index) reads the
// value of one field.
template <class ReadField>
void read_record(JsonReader& in, const RecordShape& shape, ReadField&& read_field);

// Reads a JSON array of any length; read_element(JsonReader&) reads one element. Anything else
// fails with the invalid-type message naming "a sequence".
template <class ReadElement>
void read_sequence(JsonReader& in, ReadElement&& read_element);

// Reads a JSON array of exactly `size` elements (an array only, never an object);
// read_element(JsonReader&, std::size_t index) reads one. `type_text` is e.g. "a tuple of size 3".
template <class ReadElement>
void read_tuple(JsonReader& in, std::string_view type_text, std::size_t size,
                ReadElement&& read_element);

// One variant of a tagged value: a unit variant carries nothing, a newtype variant one value.
enum class VariantKind { Unit, Newtype };
struct VariantCase {
    std::string_view name;
    VariantKind kind;
};

// Reads a tagged value: the name of a unit variant as a string, or an object with exactly one key
// naming a variant, whose value is null for a unit variant and is read by
// read_payload(JsonReader&, std::size_t case_index) for a newtype variant. The key's expected
// text is "variant identifier"; an unknown name fails with a message listing every name. Answers
// the index of the case read.
template <class ReadPayload>
std::size_t read_variant(JsonReader& in, std::span<const VariantCase> cases,
                         ReadPayload&& read_payload);

// Reads a whole body: read(JsonReader&) reads the one value, then only blanks may follow. Any
// fault becomes the ReadError of the result.
template <class Read>
auto read_body(std::string_view body, Read&& read)
    -> ReadResult<decltype(read(std::declval<JsonReader&>()))>;

// The error value for a failure met while reading `body`.
ReadError to_read_error(std::string_view body, const ReadFailure& failure);

}  // namespace trelvik

#include "wire/json_reader_impl.hpp"
