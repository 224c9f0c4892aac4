/*
 * Checks the value types and their JSON text. A block's effects form a set, so the order and
 * repetition of the input must not affect equality, whether the set comes from a whole vector,
 * from single inserts or from with_effect. The JSON tests then compare to_json output with literal
 * strings, including the extremes of the integer fields.
 */
#include "wire/values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "wire/block_line_update.hpp"
#include "wire/json_writer.hpp"

namespace trelvik {
namespace {

TEST(Block, EqualityComparesIdsAndEffectSets) {
    // The parentheses around Block{0, {}} are needed: the preprocessor does not treat braces as
    // grouping, so the comma inside would split the macro argument.
    EXPECT_EQ(Block{}, (Block{0, {}})) << "the default block is air";
    EXPECT_NE((Block{1, {}}), (Block{1, {Effect{2}}}));
    EXPECT_NE((Block{1, {Effect{2}}}), (Block{3, {Effect{2}}}));
    EXPECT_NE((Block{1, {Effect{2}}}), (Block{1, {Effect{2}, Effect{3}}}));
    EXPECT_EQ((Block{1, {Effect{2}, Effect{5}}}), (Block{1, {Effect{5}, Effect{2}}}));
    EXPECT_EQ((Block{1, {Effect{2}, Effect{2}}}), (Block{1, {Effect{2}}}))
        << "a set holds no twins";
}

// A long effect list in any order, with repeats, gives the same set and JSON form as the
// distinct ids inserted one by one in ascending order.
TEST(EffectSet, BuiltFromAnyOrderWithRepeats) {
    constexpr std::uint32_t kCount = 5000;
    std::vector<Effect> descending;
    EffectSet ascending;
    // The condition tests id and then decrements it, so the body sees 4999 down to 0 and the loop
    // ends without comparing an unsigned value against a negative one.
    for (std::uint32_t id = kCount; id-- > 0;) {
        descending.push_back(Effect{id});
        // Repeats the 715 multiples of 7, giving 5715 elements that must shrink to 5000.
        if (id % 7 == 0) descending.push_back(Effect{id});
    }
    for (std::uint32_t id = 0; id < kCount; ++id)
        ascending.insert(Effect{id});
    const EffectSet built(std::move(descending));
    EXPECT_EQ(built.size(), kCount);
    EXPECT_EQ(built, ascending);
    // Equal text needs both sets to list their effects in the same order, which is a stricter
    // check than equality.
    EXPECT_EQ(to_json(Block{1, built}), to_json(Block{1, ascending}));
    EXPECT_TRUE(EffectSet(std::vector<Effect>{}).empty());
}

// with_effect returns a new block and leaves its source unchanged; adding an effect that is
// already present gives an equal block.
TEST(Block, WithEffectAddsTheEffectOnce) {
    const Block plain{1, {}};
    const Block burning = plain.with_effect(1);
    EXPECT_EQ(burning, (Block{1, {Effect{1}}}));
    EXPECT_EQ(burning.effects.size(), 1u);
    EXPECT_EQ(burning.with_effect(1), burning);
    EXPECT_EQ(plain, (Block{1, {}})) << "the source block is left alone";
    EXPECT_EQ(plain.with_effect(4).with_effect(1), plain.with_effect(1).with_effect(4))
        << "the order effects arrive in never matters";
}

TEST(ValuesJson, MatchTheWireFormsByteForByte) {
    const std::uint32_t max_id = std::numeric_limits<std::uint32_t>::max();
    // The smallest coordinate is spelled -2147483647 - 1 because 2147483648 does not fit a 32-bit
    // int, so negating that literal would give a wider type.
    const struct {
        std::string written;
        std::string expected;
    } cases[] = {
        {to_json(Block{}), R"({"id":0,"effects":[]})"},
        {to_json(Block{4, {Effect{1}}}), R"({"id":4,"effects":[{"id":1}]})"},
        {to_json(Block{max_id, {Effect{max_id}}}),
         R"({"id":4294967295,"effects":[{"id":4294967295}]})"},
        {to_json(Effect{0}), R"({"id":0})"},
        {to_json(Position{-2147483647 - 1, 0, 2147483647}),
         R"({"x":-2147483648,"y":0,"z":2147483647})"},
        {to_json(BlockLineUpdate{1230, Block{7, {}}, 5, -3, 12, 12}),
         R"({"tick":1230,"block":{"id":7,"effects":[]},"x":5,"y":-3,"z":12,"to_z":12})"},
        {to_json(BlockLineUpdate{std::numeric_limits<std::uint64_t>::max(), Block{}, -1, -2, 3, 9}),
         R"({"tick":18446744073709551615,"block":{"id":0,"effects":[]},"x":-1,"y":-2,"z":3,"to_z":9})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.written, c.expected);
}

// Accepts both orders, so this test checks that neither effect is lost and the separators are
// right, without fixing the order within the set.
TEST(ValuesJson, BlockWritesEveryEffectInEitherOrder) {
    const std::string text = to_json(Block{4, {Effect{9}, Effect{2}}});
    EXPECT_TRUE(text == R"({"id":4,"effects":[{"id":2},{"id":9}]})" ||
                text == R"({"id":4,"effects":[{"id":9},{"id":2}]})")
        << text;
}

}  // namespace
}  // namespace trelvik
