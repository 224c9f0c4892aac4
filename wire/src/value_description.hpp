// How read errors describe a value of the wrong kind or range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trelvik {

// "integer `<decimal>`"; `negative` puts a minus sign before the magnitude.
std::string describe_integer(std::uint64_t magnitude, bool negative);

// "floating point `<number>`": plain decimal without exponent, the fewest digits that read back
// as the same double, no decimal point when the value is whole, "-0" for negative zero.
std::string describe_float(double value);

// The plain decimal form used by describe_float.
std::string plain_decimal(double value);

// "string \"<text>\"" with quotes, backslashes, tab, line feed, carriage return and NUL written as
// escapes and every other invisible character as \u{<hex>}. `text` is valid UTF-8.
std::string describe_string(std::string_view text);

}  // namespace trelvik
