#include "range_partition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using range_partition::kMaxZ;
using range_partition::kMinZ;
using range_partition::PartitionRange;

// A small item type with a JSON form, standing in for the world's blocks.
struct Item {
    char name = 'A';
    friend bool operator==(const Item&, const Item&) = default;
};

struct TextOut {
    std::string text;
    void raw(std::string_view s) { text += s; }
    void integer(long long v) { text += std::to_string(v); }
};
void write_json(TextOut& out, const Item& item) { out.text += std::string("\"") + item.name + "\""; }

using Column = range_partition::RangePartitionVec<Item>;
using Line = std::vector<PartitionRange<Item>>;

const Item A{'A'}, B{'B'}, C{'C'}, D{'D'};

Column column_of(Line line) { return Column::from_line(std::move(line)); }

TEST(RangePartitionVec, NewColumnHoldsTheDefaultEverywhere) {
    Column column;
    EXPECT_EQ(column.line, (Line{{A, kMinZ}}));
    EXPECT_GE(column.line.capacity(), 8u);
    for (int z : {kMinZ, 0, kMaxZ}) EXPECT_EQ(column.get(z), A);
    ASSERT_EQ(column.runs().size(), 1u);
    EXPECT_EQ(column.runs()[0].start, kMinZ);
    EXPECT_EQ(column.runs()[0].end, kMaxZ);
}

struct LineCase {
    const char* name;
    Line before;
    void (*change)(Column&);
    Line after;
};

class LineChanges : public testing::TestWithParam<LineCase> {};

TEST_P(LineChanges, GiveTheExpectedLine) {
    Column column = column_of(GetParam().before);
    GetParam().change(column);
    EXPECT_EQ(column.line, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineChanges,
    testing::Values(
        LineCase{"set_equal_item_changes_nothing", {{A, kMinZ}, {B, 5}},
                 [](Column& c) { c.set(B, 7); }, {{A, kMinZ}, {B, 5}}},
        LineCase{"set_splits", {{A, kMinZ}}, [](Column& c) { c.set(B, 5); },
                 {{A, kMinZ}, {B, 5}, {A, 6}}},
        LineCase{"set_replaces_one_cell_partition", {{A, kMinZ}, {B, 5}, {C, 6}},
                 [](Column& c) { c.set(D, 5); }, {{A, kMinZ}, {D, 5}, {C, 6}}},
        LineCase{"set_moves_boundary_up", {{A, kMinZ}, {B, 5}}, [](Column& c) { c.set(A, 5); },
                 {{A, kMinZ}, {B, 6}}},
        LineCase{"set_moves_boundary_down", {{A, kMinZ}, {B, 10}},
                 [](Column& c) { c.set(B, 9); }, {{A, kMinZ}, {B, 9}}},
        LineCase{"set_at_min", {{A, kMinZ}}, [](Column& c) { c.set(B, kMinZ); },
                 {{B, kMinZ}, {A, kMinZ + 1}}},
        LineCase{"set_at_max", {{A, kMinZ}}, [](Column& c) { c.set(B, kMaxZ); },
                 {{A, kMinZ}, {B, kMaxZ}}},
        LineCase{"set_range_does_not_merge", {{A, kMinZ}}, [](Column& c) { c.set_range(A, 5, 7); },
                 {{A, kMinZ}, {A, 5}, {A, 8}}},
        LineCase{"set_after_set_range_merges_whole_line", {{A, kMinZ}},
                 [](Column& c) {
                     c.set_range(A, 5, 7);
                     c.set(B, 100);
                 },
                 {{A, kMinZ}, {B, 100}, {A, 101}}},
        LineCase{"set_range_across_partitions", {{A, kMinZ}, {C, 5}, {D, 10}},
                 [](Column& c) { c.set_range(B, 3, 8); }, {{A, kMinZ}, {B, 3}, {C, 9}, {D, 10}}},
        LineCase{"set_range_to_max", {{A, kMinZ}, {C, 5}},
                 [](Column& c) { c.set_range(B, 3, kMaxZ); }, {{A, kMinZ}, {B, 3}}},
        LineCase{"insert_from_at_min_replaces", {{A, kMinZ}, {C, 5}},
                 [](Column& c) { c.insert_from(B, kMinZ); }, {{B, kMinZ}, {C, 5}}},
        LineCase{"insert_from_puts_boundary", {{A, kMinZ}, {C, 5}},
                 [](Column& c) { c.insert_from(B, 3); }, {{A, kMinZ}, {B, 3}, {C, 5}}}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(RangePartitionVec, SetAtMaxKeepsTheRestBelow) {
    Column column;
    column.set(B, kMaxZ);
    EXPECT_EQ(column.get(kMaxZ), B);
    EXPECT_EQ(column.get(kMinZ), A);
}

TEST(RangePartitionVec, SerializesCompactly) {
    Column column = column_of({{A, kMinZ}, {B, -83}, {C, 12}});
    TextOut out;
    column.serialize(out);
    EXPECT_EQ(out.text,
              R"({"line":[{"item":"A","start":-2147483648},{"item":"B","start":-83},)"
              R"({"item":"C","start":12}]})");
}

}  // namespace
