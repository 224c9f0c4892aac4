// The client's reading of the "/world" and "/updates" replies.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wire/replies.hpp"

namespace trelvik {
namespace {

using range_partition::kMinZ;
using range_partition::PartitionRange;

// Builds a column straight from its line without checking it, so tests can also make columns that
// break the invariants.
BlockColumn column_of(std::vector<PartitionRange<Block>> line) {
    return BlockColumn::from_line(std::move(line));
}

// Reduces a reply to one comparable string: "ok" when it was read, otherwise the error text. A
// body that is wrongly accepted then shows up as "ok" against the expected message.
std::string world_error(std::string_view body) {
    const auto result = read_world_reply(body);
    return result ? "ok" : result.error().text();
}

std::string updates_error(std::string_view body) {
    const auto result = read_updates_reply(body);
    return result ? "ok" : result.error().text();
}

// Three spellings of one column: objects with named fields, bare arrays with the fields in order,
// and a mix of the two. The third also carries unknown "extra" fields, which are skipped along
// with their nested values. The start -2147483648 must come out as kMinZ.
TEST(WorldReplyReading, ObjectAndArrayFormsGiveTheSameColumn) {
    const std::vector<ColumnEntry> expected{
        {1, 2, column_of({{Block{1, {}}, kMinZ}, {Block{0, {}}, 12}})}};
    for (
        std::string_view body : {
            R"([[1,2,{"line":[{"item":{"id":1,"effects":[]},"start":-2147483648},{"item":{"id":0,"effects":[]},"start":12}]}]])",
            "[[1,2,[[[[1,[]],-2147483648],[[0,[]],12]]]]]",
            R"([[1,2,{"extra":[1,2],"line":[{"item":{"id":1,"extra":[1,2],"effects":[]},"extra":[1,2],"start":-2147483648},[[0,[]],12]]}]])",
        }) {
        // The assertion stops the test on a read error, because value() is used right after it.
        const auto result = read_world_reply(body);
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(result.value(), expected) << body;
    }
}

TEST(WorldReplyReading, ColumnsAreHandedOnAsGiven) {
    // Entries keep reply order, duplicates included; an empty line and out-of-order starts are
    // accepted here and left to the caller.
    const auto result = read_world_reply(
        R"([[5,5,{"line":[]}],[1,1,[[[[3,[[9],[2],[9]]],7],[[4,[]],-1]]]],[5,5,[[]]]])");
    ASSERT_TRUE(result) << result.error().text();
    // The effects [[9],[2],[9]] of block 3 become the set {2, 9}, so duplicates vanish inside a
    // block although repeated columns are kept. The two entries at 5,5 give the empty line once as
    // an object and once as an array.
    const std::vector<ColumnEntry> expected{
        {5, 5, column_of({})},
        {1, 1, column_of({{Block{3, {Effect{2}, Effect{9}}}, 7}, {Block{4, {}}, -1}})},
        {5, 5, column_of({})},
    };
    EXPECT_EQ(result.value(), expected);
    EXPECT_TRUE(read_world_reply("[]").value().empty());
}

// The column in a message counts characters consumed when the reader gave up. A wrong container is
// refused before its bracket is consumed, so "[{}]" reports column 1 and "{}" column 0. A missing
// field is noticed at the closing brace: in "[[1,2,{}]]" that is column 8. A tuple that is too
// short is refused at its closing bracket, while one that is too long is refused at the first
// extra element.
TEST(WorldReplyReading, RefusedReplies) {
    const struct {
        std::string_view body;
        std::string_view error;
    } rows[] = {
        {"[{}]", "invalid type: map, expected a tuple of size 3 at line 1 column 1"},
        {"[[1,2]]", "invalid length 2, expected a tuple of size 3 at line 1 column 6"},
        {R"([[1,2,{"line":[]},4]])", "trailing characters at line 1 column 19"},
        {R"([[1,2,{"line":[{"item":{"id":1,"effects":[]}}]}]])",
         "missing field `start` at line 1 column 45"},
        {R"([[1,2,{}]])", "missing field `line` at line 1 column 8"},
        {R"([[1,2,{"line":[{"start":0}]}]])", "missing field `item` at line 1 column 26"},
        {R"([[1,2,{"line":{}}]])", "invalid type: map, expected a sequence at line 1 column 14"},
        {R"([[2147483648,2,{"line":[]}]])",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 12"},
        {"Content type error", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(world_error(row.body), row.error) << row.body;
}

// The first update is an array, whose values are taken in the order tick, block, x, y, z, to_z.
// The second is an object with its keys reversed and its block in array form, so named fields must
// be matched by key and not by position.
TEST(UpdatesReplyReading, TickAndUpdatesInReplyOrder) {
    const auto result = read_updates_reply(
        R"([9,[[7,{"id":1,"effects":[]},3,4,5,9],{"to_z":-1,"z":2,"y":1,"x":0,"block":[2,[[1]]],"tick":8}]])");
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->tick, 9u);
    const std::vector<BlockLineUpdate> expected{
        {7, Block{1, {}}, 3, 4, 5, 9},
        {8, Block{2, {Effect{1}}}, 0, 1, 2, -1},  // to_z below z is handed on as given
    };
    EXPECT_EQ(result->updates, expected);
    EXPECT_TRUE(read_updates_reply("[5,[]]").value().updates.empty());
}

// When several fields are absent, the message names the first in record order: the object holding
// just "block" lacks five fields and reports `tick`. A negative integer is an invalid value for
// u64, whereas -0 is read as a floating point number and is therefore an invalid type.
TEST(UpdatesReplyReading, RefusedReplies) {
    const struct {
        std::string_view body;
        std::string_view error;
    } rows[] = {
        {"[5]", "invalid length 1, expected a tuple of size 2 at line 1 column 3"},
        {R"({"tick":5})", "invalid type: map, expected a tuple of size 2 at line 1 column 0"},
        {"[5,[],6]", "trailing characters at line 1 column 7"},
        {R"([5,[{"tick":1,"block":[0,[]],"x":0,"y":0,"z":0}]])",
         "missing field `to_z` at line 1 column 47"},
        {R"([5,[{"tick":-1,"block":[0,[]],"x":0,"y":0,"z":0,"to_z":0}]])",
         "invalid value: integer `-1`, expected u64 at line 1 column 14"},
        {R"([5,[{"block":[0,[]]}]])", "missing field `tick` at line 1 column 20"},
        {"[5,[[1,[0,[]],0,0,0]]]",
         "invalid length 5, expected struct BlockLineUpdate with 6 elements at line 1 column 20"},
        {"[-0,[]]", "invalid type: floating point `-0`, expected u64 at line 1 column 3"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(updates_error(row.body), row.error) << row.body;
}

TEST(ColumnInvariants, OnlyNonEmptyAscendingLinesFromTheBottomPass) {
    // A default column passes while one built from an empty line fails below, so the two are not
    // interchangeable.
    EXPECT_TRUE(keeps_column_invariants(BlockColumn{}));
    EXPECT_TRUE(keeps_column_invariants(column_of({{Block{1, {}}, kMinZ}, {Block{0, {}}, 12}})));
    EXPECT_FALSE(keeps_column_invariants(column_of({})));
    // One entry is not enough by itself: it has to start at kMinZ, or the cells below it would
    // belong to no block.
    EXPECT_FALSE(keeps_column_invariants(column_of({{Block{1, {}}, 0}})));
    // Equal starts fail, so the order must be strictly ascending. The next case begins correctly
    // and then goes from 5 to 4, which shows that later neighbours are compared too.
    EXPECT_FALSE(
        keeps_column_invariants(column_of({{Block{1, {}}, kMinZ}, {Block{0, {}}, kMinZ}})));
    EXPECT_FALSE(keeps_column_invariants(
        column_of({{Block{1, {}}, kMinZ}, {Block{2, {}}, 5}, {Block{0, {}}, 4}})));
}

}  // namespace
}  // namespace trelvik
