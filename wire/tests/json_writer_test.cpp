/*
 * Checks the JSON text that JsonWriter builds, with expected strings made by hand or by
 * std::to_string. Text goes in through the writer directly or through a JsonBurst, which is given
 * an upper bound on its characters when it is constructed and then appends to the same writer. The
 * finished string comes out of take(). The last test compares the real length of several records
 * with the json_size_bound such a burst would be given.
 */
#include "wire/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "wire/block_line_update.hpp"
#include "wire/values.hpp"

namespace trelvik {
namespace {

template <class Int>
std::string written(Int value) {
    JsonWriter out;
    out.integer(value);
    return out.take();
}

TEST(JsonWriter, WritesIntegersInPlainDecimal) {
    EXPECT_EQ(written(std::int32_t{0}), "0");
    EXPECT_EQ(written(std::int32_t{-7}), "-7");
    EXPECT_EQ(written(std::numeric_limits<std::int32_t>::min()), "-2147483648");
    EXPECT_EQ(written(std::numeric_limits<std::int32_t>::max()), "2147483647");
    EXPECT_EQ(written(std::numeric_limits<std::uint32_t>::max()), "4294967295");
    EXPECT_EQ(written(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(written(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

TEST(JsonWriter, TextInACharArrayEndsAtItsTerminator) {
    // The literal fills six characters and a terminator, leaving one spare byte of the eight. Both
    // writes must stop at the terminator; going by the array size would put zero bytes into the
    // JSON. The burst reserves all eight bytes but uses six, so its unused room must not show in
    // the output either.
    char escape[8] = "\\u0000";  // room to spare, as a formatting buffer has
    JsonWriter out;
    out.raw(escape);
    JsonBurst(out, sizeof escape).raw(escape);
    EXPECT_EQ(out.take(), "\\u0000\\u0000");
}

// Digit counts change at the powers of ten; every one of them, on both sides, for each width.
TEST(JsonWriter, WritesEveryDigitCountExactly) {
    std::uint64_t power = 1;
    for (int digits = 1; digits <= 20; ++digits) {
        for (std::uint64_t v : {power - 1, power, power + 1}) {
            ASSERT_EQ(written(v), std::to_string(v));
            // From 2^63 up the cast turns negative, as with 10^19, and the signed check is
            // skipped. Negating a non-negative value cannot overflow, so -s64 is well defined
            // here.
            const auto s64 = static_cast<std::int64_t>(v);
            if (s64 >= 0) {
                ASSERT_EQ(written(-s64), std::to_string(-s64));
            }
            if (v <= std::numeric_limits<std::uint32_t>::max()) {
                ASSERT_EQ(written(static_cast<std::uint32_t>(v)), std::to_string(v));
            }
            if (v <= std::numeric_limits<std::int32_t>::max()) {
                const auto s32 = static_cast<std::int32_t>(v);
                ASSERT_EQ(written(s32), std::to_string(s32));
                ASSERT_EQ(written(-s32), std::to_string(-s32));
            }
        }
        // The last round works on 10^19, which has 20 digits and still fits 64 bits. One more
        // multiplication would wrap around, hence the guard.
        if (digits < 20) power *= 10;
    }
}

// Many short pieces cross the writer's internal block boundaries; none may be lost or doubled,
// whichever way they are written.
TEST(JsonWriter, LongTextsKeepEveryPieceInOrder) {
    std::string expected;
    JsonWriter out;
    for (std::int64_t i = -3000; i < 3000; ++i) {
        const std::string number = std::to_string(i * 7919);
        // Adding 4000 keeps the remainder non-negative, since in C++ it takes the sign of the
        // dividend. Because 4000 is a multiple of 4, i = 0 lands in case 0.
        switch ((i + 4000) % 4) {
            case 0:
                out.integer(i * 7919);
                out.raw(',');
                break;
            case 1:
                out.raw(std::string_view(number));
                out.raw(",");
                break;
            case 2: {
                // Reserves the seven fixed characters of the object and its comma, plus the
                // longest possible 64-bit number. The fixed text is written in two parts, five
                // characters before the number and two after it.
                JsonBurst burst(out, json_length("{\"k\":},") + kJsonDigitsBound<std::int64_t>);
                burst.raw("{\"k\":");
                burst.integer(i * 7919);
                burst.raw("},");
                expected += "{\"k\":" + number + "},";
                // Goes on to the next i, skipping the shared append below, because this case has
                // already added its own text to expected.
                continue;
            }
            default:
                out.raw(std::string_view(std::string(5000, 'x')));  // longer than a block
                expected += std::string(5000, 'x');
                out.integer(i * 7919);
                out.raw(',');
                break;
        }
        expected += number + ",";
        // Case 0 handles i = 0, so this point is reached. Writing continues afterwards, so the
        // final comparison also shows that text() left the content in place.
        if (i == 0) {
            EXPECT_EQ(out.text(), expected) << "reading the text midway";
            EXPECT_EQ(out.size(), expected.size());
        }
    }
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_EQ(out.take(), expected);
}

TEST(JsonWriter, BurstLargerThanABlockWritesInPlace) {
    JsonWriter out;
    out.raw("[");
    {
        // Room for 20000 numbers at their longest, with one comma each. The inner scope ends the
        // burst before the closing bracket is written through the writer itself.
        JsonBurst burst(out, 20000 * (kJsonDigitsBound<std::int32_t> + 1));
        for (std::int32_t i = 0; i < 20000; ++i) {
            burst.integer(i);
            burst.raw(',');
        }
    }
    out.raw("]");
    std::string expected = "[";
    for (std::int32_t i = 0; i < 20000; ++i)
        expected += std::to_string(i) + ",";
    expected += "]";
    EXPECT_EQ(out.take(), expected);
}

// A burst trusts json_size_bound; at the longest integers the form must still fit.
TEST(JsonWriter, SizeBoundsHoldAtTheLongestValues) {
    constexpr std::uint32_t kMaxId = std::numeric_limits<std::uint32_t>::max();
    // The three effect ids differ because a set would merge equal ones into a single entry and
    // shorten the text. Each still has ten digits, the longest a 32-bit id can be.
    const Block block{kMaxId, {Effect{kMaxId}, Effect{kMaxId - 1}, Effect{kMaxId - 2}}};
    const Position position{std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::min()};
    const BlockLineUpdate record{std::numeric_limits<std::uint64_t>::max(),
                                 block,
                                 position.x,
                                 position.y,
                                 position.z,
                                 position.z};
    EXPECT_LE(to_json(Effect{kMaxId}).size(), json_size_bound(Effect{kMaxId}));
    EXPECT_LE(to_json(Block{}).size(), json_size_bound(Block{}));
    EXPECT_LE(to_json(block).size(), json_size_bound(block));
    EXPECT_LE(to_json(position).size(), json_size_bound(position));
    EXPECT_LE(to_json(record).size(), json_size_bound(record));
}

}  // namespace
}  // namespace trelvik
