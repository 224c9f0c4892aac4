// Compact JSON output: no blanks, integers in plain decimal. Records write themselves through
// free functions named write_json so that generic containers can find them; they also state
// json_size_bound, the most bytes their form can take, so that a caller can write a whole
// record through a JsonBurst.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace trelvik {

// The longest decimal form of an integer type, sign included.
template <class Int>
inline constexpr std::size_t kJsonDigitsBound = std::numeric_limits<Int>::digits10 + 1 +
                                                (std::is_signed_v<Int> ? 1 : 0);

namespace json_detail {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr auto kPowersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& entry : powers) {
        entry = power;
        power *= 10;  // wraps harmlessly after the last entry
    }
    return powers;
}();

// The number of decimal digits of a value of at least 1: log10 estimated from the bit width
// (1233 / 4096 is just above log10(2)), then corrected by one comparison.
inline std::size_t decimal_digits(std::uint64_t value) {
    const auto estimate = static_cast<std::size_t>(std::bit_width(value) * 1233 >> 12);
    return estimate + (value >= kPowersOfTen[estimate] ? 1 : 0);
}

template <class Unsigned>
[[gnu::noinline]] char* write_long_unsigned(char* at, Unsigned value) {
    char* const end = at + decimal_digits(value);
    char* p = end;
    while (value >= 100) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(p - 2, kDigitPairs + 2 * value, 2);
    } else {
        p[-1] = static_cast<char>('0' + value);
    }
    return end;
}

// Ids and heights mostly have one or two digits: those stay inline, without loop or division.
template <class Unsigned>
[[gnu::always_inline]] inline char* write_unsigned(char* at, Unsigned value) {
    if (value < 10) {
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    if (value < 100) {
        std::memcpy(at, kDigitPairs + 2 * value, 2);
        return at + 2;
    }
    return write_long_unsigned(at, value);
}

// Writes the decimal form of value at `at`, which has room for kJsonDigitsBound<Int> bytes.
template <class Int>
[[gnu::always_inline]] inline char* write_decimal(char* at, Int value) {
    using Unsigned = std::make_unsigned_t<Int>;
    if constexpr (std::is_signed_v<Int>) {
        if (value < 0) {
            *at++ = '-';
            // Negating in the unsigned type is exact even for the most negative value.
            return write_unsigned(
                at, static_cast<Unsigned>(Unsigned{0} - static_cast<Unsigned>(value)));
        }
    }
    return write_unsigned(at, static_cast<Unsigned>(value));
}

}  // namespace json_detail

// The length of a literal key or punctuation.
template <std::size_t N>
constexpr std::size_t json_length(const char (&)[N]) {
    return N - 1;
}

class JsonWriter {
  public:
    explicit JsonWriter(std::size_t initial_capacity = 128) { text_.reserve(initial_capacity); }
    // Writes into `buffer`, emptied first, keeping the room it already has.
    explicit JsonWriter(std::string buffer) : text_(std::move(buffer)) { text_.clear(); }

    // Makes room for `bytes` more, so that a body whose size is known roughly up front grows
    // once instead of copying itself at every doubling.
    void reserve(std::size_t bytes) {
        flush();
        text_.reserve(text_.size() + bytes);
    }

    // Keys and punctuation come as literals: once inlined, their length is a constant and the
    // copy becomes a few moves instead of a call.
    void raw(std::string_view text) {
        if (text.size() > kStage) {
            flush();
            text_.append(text);
            return;
        }
        room(text.size());
        std::memcpy(stage_ + staged_, text.data(), text.size());
        staged_ += text.size();
    }
    void raw(char c) {
        room(1);
        stage_[staged_++] = c;
    }

    template <class Int>
    requires std::is_integral_v<Int>
    void integer(Int value) {
        room(kJsonDigitsBound<Int>);
        char* at = stage_ + staged_;
        staged_ += static_cast<std::size_t>(json_detail::write_decimal(at, value) - at);
    }

    // Room for `bytes` written through the returned pointer; commit(end) keeps the bytes up to
    // end. Nothing else may write in between. JsonBurst wraps the pair.
    char* claim(std::size_t bytes) {
        if (bytes <= kStage) {
            room(bytes);
            claim_staged_ = true;
            claimed_end_ = stage_ + staged_ + bytes;
            return stage_ + staged_;
        }
        flush();
        claim_staged_ = false;
        const std::size_t old_size = text_.size();
        text_.resize(old_size + bytes);
        claimed_end_ = text_.data() + text_.size();
        return text_.data() + old_size;
    }
    void commit(char* end) {
        assert(end <= claimed_end_);
        if (claim_staged_) {
            staged_ = static_cast<std::size_t>(end - stage_);
        } else {
            text_.resize(static_cast<std::size_t>(end - text_.data()));
        }
    }

    std::size_t size() const { return text_.size() + staged_; }
    const std::string& text() const {
        flush();
        return text_;
    }
    std::string take() {
        flush();
        return std::move(text_);
    }

  private:
    // Small writes land in a stage that stays in the first-level cache and move into the text in
    // blocks: a body of many short pieces then costs one bulk copy instead of a length update
    // and a check of the string's capacity per piece.
    static constexpr std::size_t kStage = 4096;

    void room(std::size_t bytes) const {
        if (bytes > kStage - staged_) flush();
    }
    void flush() const {
        text_.append(stage_, staged_);
        staged_ = 0;
    }

    mutable std::string text_;
    mutable std::size_t staged_ = 0;
    char* claimed_end_ = nullptr;  // checks the size a JsonBurst was given, in debug builds
    bool claim_staged_ = true;
    mutable char stage_[kStage];
};

// Writes one record of known greatest size through a plain pointer: the position stays in a
// register instead of going back to the writer, and no piece checks for room. The size given
// must be at least what is written (json_size_bound of what is written).
class JsonBurst {
  public:
    JsonBurst(JsonWriter& out, std::size_t bytes) : out_(out), at_(out.claim(bytes)) {}
    ~JsonBurst() { out_.commit(at_); }
    JsonBurst(const JsonBurst&) = delete;
    JsonBurst& operator=(const JsonBurst&) = delete;

    void raw(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    void raw(char c) { *at_++ = c; }

    template <class Int>
    requires std::is_integral_v<Int>
    void integer(Int value) { at_ = json_detail::write_decimal(at_, value); }

  private:
    JsonWriter& out_;
    char* at_;
};

// Writes a value through its write_json overload and returns the text.
template <class T>
std::string to_json(const T& value, std::size_t initial_capacity = 128) {
    JsonWriter out(initial_capacity);
    write_json(out, value);
    return out.take();
}

}  // namespace trelvik
