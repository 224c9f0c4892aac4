/*
 * Checks how a named template is read from configuration and stamped into a world, and how symbols
 * and air heights are looked up. A global environment writes a conf folder and makes its parent
 * the current directory before the first test runs. The stamping tests copy the random generator
 * to learn in advance which anchors the placement will draw. They then prepare probe columns at
 * chosen anchors and compare the resulting columns cell by cell. Since the draws come from fixed
 * seeds, a change in the number or order of draws moves the anchors and breaks the expectations.
 */
#include "template/place_template.hpp"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "conf/once_value.hpp"
#include "range_partition.hpp"

namespace trelvik {
namespace {

constexpr std::int32_t kMinZ = range_partition::kMinZ;

// Every test of this program reads this one configuration, written to a folder of its own and
// found by the upward search from there.
constexpr const char* kBlocks = R"({"blocks": [
  {"id": 2, "symbol": "S"}, {"id": 4, "symbol": "T"}, {"id": 5, "symbol": "L"},
  {"id": 6, "symbol": "Ö"}, {"id": 9, "symbol": "TT"}
]})";
// In "layers" the outer list goes upward in z, each inner list holds rows along y, and each
// character of a row is one step in x. The entries from "empty_layers" on are there to fail.
constexpr const char* kTemplates = R"({"templates": [
  {"name": "post", "layers": [["T T", "L", " T", " ÖL", "T"], ["L"]]},
  {"name": "sunk", "z_offset": -1, "layers": [["S"]]},
  {"name": "wide_chars", "layers": [["ÖÖÖÖÖ"]]},
  {"name": "bar", "layers": [["TTTTTTTTTTTT"]]},
  {"name": "empty_layers", "layers": []},
  {"name": "empty_rows", "layers": [[]]},
  {"name": "unknown_symbol", "layers": [["X"]]}
]})";

// The process id in the folder name keeps test processes that run at the same time apart.
class ConfFolder : public ::testing::Environment {
  public:
    void SetUp() override {
        // Must be read before the directory changes below, because TearDown returns to it.
        original_ = std::filesystem::current_path();
        folder_ = std::filesystem::temp_directory_path() /
                  ("trelvik-place-template-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "conf");
        // Each stream is a temporary that closes at the end of its statement, so the text is on
        // disk before a test reads it.
        std::ofstream(folder_ / "conf" / "block_information.json") << kBlocks;
        std::ofstream(folder_ / "conf" / "effect_information.json") << R"({"effects": []})";
        std::ofstream(folder_ / "conf" / "templates.json") << kTemplates;
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        // Leave the folder first: some platforms refuse to remove the current directory of a
        // process.
        std::filesystem::current_path(original_);
        std::filesystem::remove_all(folder_);
    }

  private:
    std::filesystem::path original_;
    std::filesystem::path folder_;
};

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it, so nothing here may delete it.
[[maybe_unused]] const auto* const kConfFolder =
    ::testing::AddGlobalTestEnvironment(new ConfFolder);

struct Anchor {
    std::int32_t rx, ry;
};

// The 32 anchors a generator will draw, read from a copy of it.
std::array<Anchor, 32> anchors_of(const ChunkRandom& random) {
    // Drawing from a copy leaves the caller's generator where it was, so place_template later
    // draws these same anchors.
    ChunkRandom copy = random;
    std::array<Anchor, 32> anchors{};
    for (Anchor& anchor : anchors) {
        // The x coordinate is drawn before y, in the order place_template uses; swapping the two
        // statements would predict mirrored anchors.
        anchor.rx = static_cast<std::int32_t>(copy.uniform_int());
        anchor.ry = static_cast<std::int32_t>(copy.uniform_int());
    }
    return anchors;
}

// Takes the pairs from the bottom up: each block fills from its start to the start of the next
// pair, and the last one reaches the top.
Column column_of(std::initializer_list<std::pair<Block, std::int32_t>> partitions) {
    Column column;
    for (const auto& [block, start] : partitions)
        column.insert_from(block, start);
    return column;
}

Block block(std::uint32_t id) {
    return Block{id, {}};
}
const Block kAir{};

// A world holding only the probe column of the last attempt, so that attempt alone stamps.
struct LastAttempt {
    World world = World::create(0);
    Anchor anchor{};
};

// Predicts the 32 anchors, puts the given column under the probe of the last one and runs the
// placement. The half sizes must match the template's first row and row count halved, or the probe
// column lies where no attempt looks.
LastAttempt stamp_on_last_attempt(const char* name, std::int32_t half_width,
                                  std::int32_t half_depth, Column probe_column) {
    ChunkRandom random(0xC0FFEE);
    const auto anchors = anchors_of(random);
    LastAttempt result;
    result.anchor = anchors.back();
    const ColumnKey probe{result.anchor.rx + half_width, result.anchor.ry + half_depth};
    // The last anchor is left out of the loop. If an earlier one hit the same probe column, it
    // would stamp too and the expected cells would no longer hold.
    for (std::size_t i = 0; i + 1 < anchors.size(); ++i) {
        EXPECT_FALSE(anchors[i].rx + half_width == probe.x && anchors[i].ry + half_depth == probe.y)
            << "fixture: an earlier attempt shares the probe column";
    }
    result.world.columns[probe] = std::move(probe_column);
    place_template(result.world, name, random);
    return result;
}

TEST(PlaceTemplate, UnknownOrMalformedTemplatesFailBeforeAnyDraw) {
    const std::pair<const char*, const char*> cases[] = {
        {"absent", "no entry found for key"},
        {"empty_layers", "Malformed template: empty_layers"},
        {"empty_rows", "Malformed template: empty_rows"},
    };
    for (const auto& [name, message] : cases) {
        World world = World::create(0);
        ChunkRandom random(5);
        // A copy taken before the call; equal next words afterwards show that the failing call
        // consumed no randomness.
        ChunkRandom untouched = random;
        try {
            place_template(world, name, random);
            ADD_FAILURE() << name << " placed";
        } catch (const ConfigError& error) {
            EXPECT_STREQ(error.what(), message);
        }
        EXPECT_EQ(random.next_word(), untouched.next_word()) << name;
    }
}

TEST(PlaceTemplate, EveryAttemptDrawsBothCoordinatesEvenWithoutAProbeColumn) {
    World world = World::create(0);
    ChunkRandom random(11);
    ChunkRandom expected = random;
    place_template(world, "post", random);
    EXPECT_TRUE(world.columns.empty());
    // 32 attempts with two draws each make 64.
    for (int i = 0; i < 64; ++i)
        expected.uniform_int();
    EXPECT_EQ(random.next_word(), expected.next_word());
}

// "post": a first row of 3 characters and 5 rows probe (rx + 1, ry + 2). Layer 0 lies on the
// start of the probe's topmost plain-air partition; an air block carrying an effect is not air.
TEST(PlaceTemplate, StampsLayersRowsAndCharactersFromTheProbesAirStart) {
    // Id 0 with an effect sits at 30, above the plain air at 10. Layer 0 must therefore start at
    // 10, not at 30.
    const Block air_with_effect{0, {Effect{1}}};
    const auto [world, at] = stamp_on_last_attempt(
        "post", 1, 2, column_of({{block(2), kMinZ}, {kAir, 10}, {air_with_effect, 30}}));

    // Uses find, so an absent column comes back as a null pointer that the assertion can report.
    const auto column = [&](std::int32_t dx, std::int32_t dy) -> const Column* {
        const auto found = world.columns.find(ColumnKey{at.rx + dx, at.ry + dy});
        return found == world.columns.end() ? nullptr : &found->second;
    };
    const auto fresh_with = [](std::initializer_list<std::pair<Block, std::int32_t>> cells) {
        return column_of(cells);
    };
    struct Expected {
        std::int32_t dx, dy;
        Column column;
    };
    // Layer 0 goes to z = 10 and layer 1 to z = 11, so the corner (0, 0) gets T at 10 and L at 11.
    // The probe column (1, 2) already existed and keeps block 2 below and the effect-carrying air
    // above. The other columns are new, with plain air around the stamp.
    const Expected expected[] = {
        {0, 0, fresh_with({{kAir, kMinZ}, {block(4), 10}, {block(5), 11}, {kAir, 12}})},
        {2, 0, fresh_with({{kAir, kMinZ}, {block(4), 10}, {kAir, 11}})},
        {0, 1, fresh_with({{kAir, kMinZ}, {block(5), 10}, {kAir, 11}})},
        {1, 2, column_of({{block(2), kMinZ}, {block(4), 10}, {kAir, 11}, {air_with_effect, 30}})},
        {1, 3, fresh_with({{kAir, kMinZ}, {block(6), 10}, {kAir, 11}})},
        {2, 3, fresh_with({{kAir, kMinZ}, {block(5), 10}, {kAir, 11}})},
        {0, 4, fresh_with({{kAir, kMinZ}, {block(4), 10}, {kAir, 11}})},
    };
    for (const Expected& e : expected) {
        const Column* found = column(e.dx, e.dy);
        ASSERT_NE(found, nullptr) << e.dx << "," << e.dy;
        EXPECT_EQ(*found, e.column) << e.dx << "," << e.dy;
    }
    // Spaces and the cells past a short row's end leave no column behind.
    EXPECT_EQ(world.columns.size(), std::size(expected));
}

// Air starts at 1 and the offset is -1, so the layer lands at z = 0, where block 2 takes the place
// of block 7. The cells below and above stay as they were.
TEST(PlaceTemplate, NegativeOffsetReplacesTheSurfaceCell) {
    const auto [world, at] = stamp_on_last_attempt(
        "sunk", 0, 0, column_of({{block(1), kMinZ}, {block(3), -5}, {block(7), 0}, {kAir, 1}}));
    EXPECT_EQ(world.columns.at(ColumnKey{at.rx, at.ry}),
              column_of({{block(1), kMinZ}, {block(3), -5}, {block(2), 0}, {kAir, 1}}));
}

TEST(PlaceTemplate, MultiByteCharacterTakesOneColumn) {
    // Five two-byte characters: half width 2, and five cells side by side.
    const auto [world, at] =
        stamp_on_last_attempt("wide_chars", 2, 0, column_of({{block(2), kMinZ}, {kAir, 3}}));
    ASSERT_EQ(world.columns.size(), 5u);
    for (std::int32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(world.columns.at(ColumnKey{at.rx + k, at.ry}).get(3), block(6)) << k;
    }
}

// A full 128 by 128 square with ground below z = 0 and air from 0 up, so each anchor whose probe
// falls inside it can stamp.
World flat_square() {
    World world = World::create(0);
    for (std::int32_t x = 0; x < 128; ++x) {
        for (std::int32_t y = 0; y < 128; ++y) {
            world.columns[ColumnKey{x, y}] = column_of({{block(2), kMinZ}, {kAir, 0}});
        }
    }
    return world;
}

// A 12-character bar anchored at rx >= 117 writes past x = 127: those columns are made of air
// with only the stamped cells. Its characters are single T's, never the two-character symbol.
TEST(PlaceTemplate, OverhangPastTheSquareCreatesAirColumns) {
    World world = flat_square();
    ChunkRandom random(3);
    bool overhangs = false;
    for (const Anchor& anchor : anchors_of(random)) {
        // The bar's half width is 6. At rx = 117 the probe is x = 123 and the last cell x = 128,
        // just outside. At rx = 121 the probe is x = 127, the last one within the square, and the
        // bar ends at x = 132.
        overhangs = overhangs || (anchor.rx >= 117 && anchor.rx <= 121);
    }
    ASSERT_TRUE(overhangs) << "fixture: no anchor reaches past the square";

    place_template(world, "bar", random);
    std::size_t outside = 0;
    for (const auto& [key, column] : world.columns) {
        if (key.x < 128) continue;
        ++outside;
        EXPECT_LE(key.x, 121 + 11);
        EXPECT_EQ(column.line.front(), (range_partition::PartitionRange<Block>{kAir, kMinZ}));
        for (const auto& run : column.runs()) {
            EXPECT_TRUE(run.block == kAir || run.block == block(4)) << key.x << "," << key.y;
        }
    }
    EXPECT_GT(outside, 0u);
}

// The flat square gives the attempts probe columns, so the placement gets as far as needing a
// block for "X".
TEST(PlaceTemplate, SymbolWithoutBlockTypeFails) {
    World world = flat_square();
    ChunkRandom random(3);
    try {
        place_template(world, "unknown_symbol", random);
        ADD_FAILURE() << "placed";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "no entry found for key");
    }
}

// "TT" is an entry of its own, not two T's, while case, a trailing space and the empty string all
// count as different keys.
TEST(BlockFromSymbol, LooksTheWholeSymbolUp) {
    EXPECT_EQ(block_from_symbol("T"), block(4));
    EXPECT_EQ(block_from_symbol("Ö"), block(6));
    EXPECT_EQ(block_from_symbol("TT"), block(9));
    for (const char* unknown : {"X", "", "t", "T "}) {
        try {
            block_from_symbol(unknown);
            ADD_FAILURE() << unknown;
        } catch (const ConfigError& error) {
            EXPECT_STREQ(error.what(), "no entry found for key");
        }
    }
}

// A default column is air from the bottom, hence kMinZ. With air at 4 and again at 12 the upper
// one wins, and air covered by block 5 still counts. Air that carries an effect gives no result.
TEST(AirStart, TopmostPlainAirPartition) {
    const Block air_with_effect{0, {Effect{1}}};
    struct Case {
        Column column;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {Column{}, kMinZ},
        {column_of({{block(1), kMinZ}, {kAir, 4}}), 4},
        {column_of({{block(1), kMinZ}, {kAir, 4}, {block(5), 9}}), 4},
        {column_of({{block(1), kMinZ}, {kAir, 4}, {block(5), 9}, {kAir, 12}}), 12},
        {column_of({{block(1), kMinZ}, {air_with_effect, 4}}), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(air_start(c.column), c.expected);
}

}  // namespace
}  // namespace trelvik
