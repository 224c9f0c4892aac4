// Compact JSON output: no blanks, integers in plain decimal. Records write themselves through
// free functions named write_json so that generic containers can find them.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace trelvik {

class JsonWriter {
  public:
    explicit JsonWriter(std::size_t initial_capacity = 128) { buffer_.reserve(initial_capacity); }

    void raw(std::string_view text) { buffer_.append(text); }
    void raw(char c) { buffer_.push_back(c); }

    template <class Int>
    requires std::is_integral_v<Int>
    void integer(Int value) {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        (void)ec;  // 24 bytes hold every 64-bit integer
        buffer_.append(digits, static_cast<std::size_t>(end - digits));
    }

    std::size_t size() const { return buffer_.size(); }
    const std::string& text() const { return buffer_; }
    std::string take() { return std::move(buffer_); }

  private:
    std::string buffer_;
};

// Writes a value through its write_json overload and returns the text.
template <class T>
std::string to_json(const T& value, std::size_t initial_capacity = 128) {
    JsonWriter out(initial_capacity);
    write_json(out, value);
    return out.take();
}

}  // namespace trelvik
