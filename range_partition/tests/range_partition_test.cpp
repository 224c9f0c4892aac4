/*
 * Exercises a column that assigns an item to every signed 32-bit position while storing only where
 * each partition starts. Edits are checked by table: a column is built from a literal line, one
 * change is applied, and the stored line is compared exactly, so a stray boundary fails even where
 * lookups would agree. One parameterised body serves the tables for set, set_range and
 * insert_from, which differ mainly in whether they skip equal items and merge neighbours. The
 * remaining tests read columns back through get, the run functions and serialize.
 */
#include "range_partition.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using range_partition::BlockRun;
using range_partition::kMaxZ;
using range_partition::kMinZ;
using range_partition::PartitionRange;

// A small item type with a JSON form, standing in for the world's blocks.
struct Item {
    // Has to match the constant A, because a newly built column is expected to hold a default Item
    // everywhere.
    char name = 'A';
    friend bool operator==(const Item&, const Item&) = default;
};

struct TextOut {
    std::string text;
    void raw(std::string_view s) { text += s; }
    void integer(long long v) { text += std::to_string(v); }
};
// Writes the name unescaped, which is enough for the plain letters used here; a quote or backslash
// would break the JSON.
void write_json(TextOut& out, const Item& item) {
    out.text += std::string("\"") + item.name + "\"";
}

using Column = range_partition::RangePartitionVec<Item>;
using Line = std::vector<PartitionRange<Item>>;
using Runs = std::vector<BlockRun<Item>>;

const Item A{'A'}, B{'B'}, C{'C'}, D{'D'};

// Every line passed in begins at kMinZ and has strictly rising starts, so each position belongs to
// exactly one partition.
Column column_of(Line line) {
    return Column::from_line(std::move(line));
}

}  // namespace

namespace range_partition {
// Readable failure messages: [A@-2147483648, B@5].
void PrintTo(const PartitionRange<Item>& p, std::ostream* os) {
    *os << p.item.name << '@' << p.start;
}
// The end is inclusive, so a run of one cell prints as B@5..5.
void PrintTo(const BlockRun<Item>& r, std::ostream* os) {
    *os << r.block.name << '@' << r.start << ".." << r.end;
}
}  // namespace range_partition

namespace {

TEST(RangePartitionVec, NewColumnHoldsTheDefaultEverywhere) {
    Column column;
    EXPECT_EQ(column.line, (Line{{A, kMinZ}}));
    // This pins reserved space, not size: the line holds one partition but has room for eight, so
    // inserts within that room need no reallocation.
    EXPECT_GE(column.line.capacity(), 8u);
    for (int z : {kMinZ, -1, 0, 1, kMaxZ})
        EXPECT_EQ(column.get(z), A) << z;
    EXPECT_EQ(column.runs(), (Runs{{A, kMinZ, kMaxZ}}));
}

// Boundaries are probed on their own cell and on the cell below: -84 still answers A while -83
// answers B. D starts at kMaxZ and so owns a single cell, which leaves kMaxZ - 1 to C.
TEST(RangePartitionVec, GetAnswersThePartitionWithTheGreatestStartNotAboveZ) {
    const Column column = column_of({{A, kMinZ}, {B, -83}, {C, 12}, {D, kMaxZ}});
    const struct {
        int z;
        Item expected;
    } cases[] = {{kMinZ, A}, {-84, A}, {-83, B},       {0, B},
                 {11, B},    {12, C},  {kMaxZ - 1, C}, {kMaxZ, D}};
    for (const auto& c : cases)
        EXPECT_EQ(column.get(c.z), c.expected) << "z = " << c.z;
}

struct LineCase {
    // Becomes part of the generated test name, so it must be unique within its table and use only
    // letters, digits and underscores.
    const char* name;
    Line before;
    // A plain function pointer, so the lambdas in the tables cannot capture anything and must
    // spell out their items and positions.
    void (*change)(Column&);
    Line after;
};
// Without this overload GoogleTest would fall back to dumping the bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class LineChanges : public testing::TestWithParam<LineCase> {};

// Each row works on its own column, built from a copy of the parameter, so rows cannot affect one
// another. Comparing the line instead of calling get makes a redundant boundary visible: A
// followed by A at 5 answers every lookup like a single A, yet counts as different here.
TEST_P(LineChanges, GiveTheExpectedLine) {
    Column column = column_of(GetParam().before);
    GetParam().change(column);
    EXPECT_EQ(column.line, GetParam().after);
}

// set changes one cell, which can need a boundary at z and another at z + 1: B at 5 in a column of
// A gives A, B from 5, A from 6, and setting A at 5 again removes both. At kMaxZ there is no z +
// 1, so only one boundary may appear. Once a cell really changes, equal neighbours are merged
// along the whole line; in the last row the starts 5, 8 and 30 vanish although the change is at
// 100.
INSTANTIATE_TEST_SUITE_P(
    Set, LineChanges,
    testing::Values(
        // The short-cut skips the merge too: equal neighbours elsewhere stay.
        LineCase{"equal_item_changes_nothing",
                 {{A, kMinZ}, {B, 5}, {B, 9}},
                 [](Column& c) { c.set(B, 7); },
                 {{A, kMinZ}, {B, 5}, {B, 9}}},
        LineCase{
            "splits", {{A, kMinZ}}, [](Column& c) { c.set(B, 5); }, {{A, kMinZ}, {B, 5}, {A, 6}}},
        LineCase{"replaces_one_cell_partition",
                 {{A, kMinZ}, {B, 5}, {C, 6}},
                 [](Column& c) { c.set(D, 5); },
                 {{A, kMinZ}, {D, 5}, {C, 6}}},
        LineCase{"moves_boundary_up",
                 {{A, kMinZ}, {B, 5}},
                 [](Column& c) { c.set(A, 5); },
                 {{A, kMinZ}, {B, 6}}},
        LineCase{"moves_boundary_down",
                 {{A, kMinZ}, {B, 10}},
                 [](Column& c) { c.set(B, 9); },
                 {{A, kMinZ}, {B, 9}}},
        LineCase{"below_existing_boundary",
                 {{A, kMinZ}, {C, 5}},
                 [](Column& c) { c.set(B, 4); },
                 {{A, kMinZ}, {B, 4}, {C, 5}}},
        LineCase{"closes_a_one_cell_gap",
                 {{A, kMinZ}, {B, 5}, {A, 6}},
                 [](Column& c) { c.set(A, 5); },
                 {{A, kMinZ}}},
        LineCase{"at_min",
                 {{A, kMinZ}},
                 [](Column& c) { c.set(B, kMinZ); },
                 {{B, kMinZ}, {A, kMinZ + 1}}},
        LineCase{
            "at_max", {{A, kMinZ}}, [](Column& c) { c.set(B, kMaxZ); }, {{A, kMinZ}, {B, kMaxZ}}},
        LineCase{"at_max_replaces_top_cell",
                 {{A, kMinZ}, {B, kMaxZ}},
                 [](Column& c) { c.set(C, kMaxZ); },
                 {{A, kMinZ}, {C, kMaxZ}}},
        LineCase{"merges_the_whole_line",
                 {{A, kMinZ}, {A, 5}, {A, 8}, {C, 20}, {C, 30}},
                 [](Column& c) { c.set(B, 100); },
                 {{A, kMinZ}, {C, 20}, {B, 100}, {C, 101}}}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// set_range takes both ends as inclusive, drops the starts it covers and lets the item that held
// the last cell resume just above. With C at 5 and D at 10, writing B over 3..8 swallows the start
// at 5, so C resumes at 9 and D stays put. If a partition already starts just above the range, no
// second boundary is added there. A range up to kMaxZ has nothing above it to restore, and one
// whose first position exceeds its last does nothing.
INSTANTIATE_TEST_SUITE_P(SetRange, LineChanges,
                         testing::Values(
                             // No merge and no equality short-cut: three partitions of A.
                             LineCase{"does_not_merge",
                                      {{A, kMinZ}},
                                      [](Column& c) { c.set_range(A, 5, 7); },
                                      {{A, kMinZ}, {A, 5}, {A, 8}}},
                             LineCase{"then_set_merges_whole_line",
                                      {{A, kMinZ}},
                                      [](Column& c) {
                                          // Leaves A with starts at kMinZ, 5 and 8. The later set
                                          // at 100 must collapse them, which shows that merging is
                                          // not limited to the neighbours of the changed cell.
                                          c.set_range(A, 5, 7);
                                          c.set(B, 100);
                                      },
                                      {{A, kMinZ}, {B, 100}, {A, 101}}},
                             LineCase{"single_cell_keeps_equal_neighbours",
                                      {{A, kMinZ}, {B, 5}},
                                      [](Column& c) { c.set_range(A, 5, 5); },
                                      {{A, kMinZ}, {A, 5}, {B, 6}}},
                             LineCase{"across_partitions",
                                      {{A, kMinZ}, {C, 5}, {D, 10}},
                                      [](Column& c) { c.set_range(B, 3, 8); },
                                      {{A, kMinZ}, {B, 3}, {C, 9}, {D, 10}}},
                             LineCase{"from_on_a_boundary",
                                      {{A, kMinZ}, {C, 5}},
                                      [](Column& c) { c.set_range(B, 5, 6); },
                                      {{A, kMinZ}, {B, 5}, {C, 7}}},
                             LineCase{"ends_below_a_boundary",
                                      {{A, kMinZ}, {C, 5}},
                                      [](Column& c) { c.set_range(B, 3, 4); },
                                      {{A, kMinZ}, {B, 3}, {C, 5}}},
                             LineCase{"to_max_puts_no_boundary_above",
                                      {{A, kMinZ}, {C, 5}},
                                      [](Column& c) { c.set_range(B, 3, kMaxZ); },
                                      {{A, kMinZ}, {B, 3}}},
                             LineCase{"to_just_below_max",
                                      {{A, kMinZ}},
                                      [](Column& c) { c.set_range(B, 3, kMaxZ - 1); },
                                      {{A, kMinZ}, {B, 3}, {A, kMaxZ}}},
                             LineCase{"from_min",
                                      {{A, kMinZ}, {C, 5}},
                                      [](Column& c) { c.set_range(B, kMinZ, 10); },
                                      {{B, kMinZ}, {C, 11}}},
                             LineCase{"whole_column",
                                      {{A, kMinZ}, {C, 5}, {D, kMaxZ}},
                                      [](Column& c) { c.set_range(B, kMinZ, kMaxZ); },
                                      {{B, kMinZ}}},
                             LineCase{"empty_range_changes_nothing",
                                      {{A, kMinZ}, {C, 7}},
                                      [](Column& c) { c.set_range(B, 10, 5); },
                                      {{A, kMinZ}, {C, 7}}}),
                         [](const testing::TestParamInfo<LineCase>& info) {
                             return info.param.name;
                         });

// insert_from adds or replaces one start and leaves later ones alone, so the item reaches only to
// the next boundary: B from 3 covers 3 and 4 when C starts at 5. On an existing start the item is
// swapped in place. An equal item still gets its own boundary, so A inserted at 3 into a column of
// A leaves two partitions.
INSTANTIATE_TEST_SUITE_P(InsertFrom, LineChanges,
                         testing::Values(LineCase{"at_min_replaces_first_item",
                                                  {{A, kMinZ}, {C, 5}},
                                                  [](Column& c) { c.insert_from(B, kMinZ); },
                                                  {{B, kMinZ}, {C, 5}}},
                                         LineCase{"changes_only_up_to_next_boundary",
                                                  {{A, kMinZ}, {C, 5}},
                                                  [](Column& c) { c.insert_from(B, 3); },
                                                  {{A, kMinZ}, {B, 3}, {C, 5}}},
                                         LineCase{"on_a_boundary_replaces_its_item",
                                                  {{A, kMinZ}, {C, 5}},
                                                  [](Column& c) { c.insert_from(B, 5); },
                                                  {{A, kMinZ}, {B, 5}}},
                                         LineCase{"equal_item_does_not_merge",
                                                  {{A, kMinZ}},
                                                  [](Column& c) { c.insert_from(A, 3); },
                                                  {{A, kMinZ}, {A, 3}}},
                                         LineCase{"at_max",
                                                  {{A, kMinZ}},
                                                  [](Column& c) { c.insert_from(B, kMaxZ); },
                                                  {{A, kMinZ}, {B, kMaxZ}}}),
                         [](const testing::TestParamInfo<LineCase>& info) {
                             return info.param.name;
                         });

// Stepping above kMaxZ or below kMinZ does not fit the position type, so a mistake at one end
// could show up at the other. Each column is therefore read at the changed cell, at its neighbour
// and at the far end.
TEST(RangePartitionVec, SetAtTheExtremesKeepsTheOtherEnd) {
    Column top;
    top.set(B, kMaxZ);
    EXPECT_EQ(top.get(kMaxZ), B);
    EXPECT_EQ(top.get(kMaxZ - 1), A);
    EXPECT_EQ(top.get(kMinZ), A);

    Column bottom;
    bottom.set(B, kMinZ);
    EXPECT_EQ(bottom.get(kMinZ), B);
    EXPECT_EQ(bottom.get(kMinZ + 1), A);
    EXPECT_EQ(bottom.get(kMaxZ), A);
}

// A run ends one below the next start, and the last one ends at kMaxZ. Equal neighbours stay
// apart: A at kMinZ and A at 5 give runs ending at 4 and 7.
TEST(RangePartitionVec, RunsFollowPartitionsNotEqualStretches) {
    EXPECT_EQ(column_of({{A, kMinZ}, {A, 5}, {B, 8}}).runs(),
              (Runs{{A, kMinZ, 4}, {A, 5, 7}, {B, 8, kMaxZ}}));
    // A partition that starts at kMaxZ has no next start and yields a run whose start and end are
    // equal.
    EXPECT_EQ(column_of({{A, kMinZ}, {B, kMaxZ}}).runs(),
              (Runs{{A, kMinZ, kMaxZ - 1}, {B, kMaxZ, kMaxZ}}));
}

TEST(RangePartitionVec, ForEachRunVisitsTheSameRunsWithoutCopies) {
    const Column column = column_of({{A, kMinZ}, {B, -3}, {C, 40}});
    Runs seen;
    column.for_each_run([&](const Item& item, std::int32_t start, std::int32_t end) {
        // Compares addresses, not values, so a visitor that passed a copy of the item would fail
        // even if the copy were equal.
        EXPECT_EQ(&item, &column.at(start));
        seen.push_back({item, start, end});
    });
    EXPECT_EQ(seen, column.runs());
}

// The window selects runs but does not clip them: 1..1 still reports C as 0..4, and 4..40 reports
// D up to kMaxZ - 1. Both window ends are inclusive, and a low above high selects nothing.
TEST(RangePartitionVec, RunsInAWindowAreThoseThatHoldAPositionInIt) {
    const Column column = column_of({{A, kMinZ}, {B, -3}, {C, 0}, {A, 5}, {D, 40}, {A, kMaxZ}});
    struct Case {
        std::int32_t low;
        std::int32_t high;
        Runs expected;
    };
    const Case cases[] = {
        {0, 4, {{C, 0, 4}}},                                    // exactly one partition
        {-1, 0, {{B, -3, -1}, {C, 0, 4}}},                      // across a boundary
        {1, 1, {{C, 0, 4}}},                                    // inside, no start in the window
        {4, 40, {{C, 0, 4}, {A, 5, 39}, {D, 40, kMaxZ - 1}}},   // ends on starts
        {kMinZ, kMinZ, {{A, kMinZ, -4}}},                       // the bottom cell
        {kMaxZ, kMaxZ, {{A, kMaxZ, kMaxZ}}},                    // the top cell
        {kMinZ, kMaxZ, column.runs()},                          // the whole column
        {5, 4, {}},                                             // an empty window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
        Runs seen;
        column.for_each_run_in(c.low, c.high,
                               [&](const Item& item, std::int32_t start, std::int32_t end) {
                                   EXPECT_EQ(&item, &column.at(start));
                                   seen.push_back({item, start, end});
                               });
        EXPECT_EQ(seen, c.expected);
        // The same runs whichever partition the search starts from.
        for (std::size_t hint = 0; hint <= column.line.size(); ++hint) {
            Runs seen_near;
            // The hint goes in through a separate variable so that the call cannot disturb the
            // loop counter. Hints run from 0 to the line's size inclusive, so with six partitions
            // the index one past the last, 6, must work too, as must hints that lie above the
            // window.
            std::size_t from = hint;
            column.for_each_run_in(c.low, c.high, from,
                                   [&](const Item& item, std::int32_t start, std::int32_t end) {
                                       seen_near.push_back({item, start, end});
                                   });
            EXPECT_EQ(seen_near, c.expected) << "from " << hint;
        }
    }
}

// The A at 12 and the A at kMaxZ both appear in the output, so serializing must not merge equal
// neighbours. The exact text also fixes the key order, the absence of spaces and the signed
// decimal starts.
TEST(RangePartitionVec, SerializesCompactlyInListOrder) {
    TextOut out;
    column_of({{A, kMinZ}, {B, -83}, {A, 12}, {A, kMaxZ}}).serialize(out);
    EXPECT_EQ(out.text, R"({"line":[{"item":"A","start":-2147483648},{"item":"B","start":-83},)"
                        R"({"item":"A","start":12},{"item":"A","start":2147483647}]})");
}

}  // namespace
