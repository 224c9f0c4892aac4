// Two's-complement 32-bit arithmetic without signed-overflow undefined behaviour.
#pragma once

#include <cstdint>
#include <limits>

namespace trelvik {

// Unsigned arithmetic wraps modulo 2^32, so the work is done on uint32_t and the bits are read
// back as signed: INT32_MAX + 1 gives INT32_MIN.
constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
// Keeps the low 32 bits of the product, so 65536 * 65536 gives 0.
constexpr std::int32_t wrapping_mul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
// The 64-bit sum of two 32-bit values cannot overflow, so it can be compared with the limits
// before narrowing.
constexpr std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}
// Subtracts directly instead of adding -b, because -INT32_MIN has no 32-bit value; 0 - INT32_MIN
// is 2147483648 in 64 bits and clamps to INT32_MAX.
constexpr std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
    const std::int64_t diff = static_cast<std::int64_t>(a) - b;
    if (diff > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (diff < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(diff);
}

}  // namespace trelvik
