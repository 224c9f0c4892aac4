/*
 * Checks chunk generation from the seed of one chunk up to the ring of chunks created around a
 * player. The first tests cover the pure steps: seed and chunk arithmetic, terrain layers, and
 * merging a chunk into the world at an offset. The later ones call add_player and inspect the
 * whole world it leaves, partly through a digest that makes two worlds cheap to compare. These
 * read the repository's conf folder, except for the last test, which enters a folder of its own to
 * make generation fail.
 */
#include "world/generation.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "conf/once_value.hpp"
#include "range_partition.hpp"
#include "template/place_template.hpp"
#include "wire/json_writer.hpp"

namespace trelvik {
namespace {

constexpr std::uint64_t kConstant = 9223372034707292159ull;  // 0x7FFFFFFF7FFFFFFF
constexpr std::int32_t kMinZ = range_partition::kMinZ;
constexpr std::int32_t kMaxZ = range_partition::kMaxZ;

// The expected values fit a sum modulo 2^64: the world seed, the constant, cx, and cy times 2^32.
// A seed of ~0 wraps round to subtract 1. In the last case cx gives -2^31 and cy gives -2^63,
// together minus 0x8000000080000000.
TEST(ChunkSeed, CombinesWorldSeedAndCoordinates) {
    struct Case {
        std::uint64_t world_seed;
        std::int32_t cx, cy;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 0, 0, kConstant},
        {0, -1, 0, kConstant - 1},
        {0, 1, 0, kConstant + 1},
        {0, 0, 1, kConstant + (1ull << 32)},
        {0, 0, -1, kConstant - (1ull << 32)},
        {0, -1, -1, kConstant - (1ull << 32) - 1},
        {~0ull, 0, 0, kConstant - 1},
        {5, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
         5 + 0x7FFFFFFF7FFFFFFFull - 0x8000000080000000ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chunk_seed(c.world_seed, c.cx, c.cy), c.expected)
            << c.world_seed << " (" << c.cx << ", " << c.cy << ")";
    }
}

// Chunks are 128 wide and the division must round down. Plain integer division would turn -1 into
// chunk 0, so chunk 0 would cover columns on both sides of the origin; here -128 to -1 are chunk
// -1 and -129 starts chunk -2.
TEST(ChunkSeed, ChunkOfRoundsTowardMinusInfinity) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 0},
        {-1, -1},
        {-128, -1},
        {-129, -2},
        {127, 0},
        {128, 1},
        {255, 1},
        {256, 2},
        {std::numeric_limits<std::int32_t>::min(), -16777216},
        {std::numeric_limits<std::int32_t>::max(), 16777215},
    };
    for (const auto& [v, chunk] : cases)
        EXPECT_EQ(chunk_of(v), chunk) << v;
}

// Folds in the four bytes from the lowest up by shifting, so the digest does not depend on the
// byte order of the machine.
std::uint64_t fnv1a_add(std::uint64_t hash, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int byte = 0; byte < 4; ++byte) {
        hash ^= (bits >> (8 * byte)) & 0xFFu;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Before templates every column of the square reads 1, 2, 3, 7, air from the bottom, the
// boundaries coming from three different height maps. The digest and the draws that follow
// come from an independent implementation.
TEST(ChunkTerrain, EveryColumnHoldsTheFiveLayersOfItsHeightMaps) {
    World chunk = World::create(kConstant);
    ChunkRandom random(kConstant);
    add_terrain(chunk, random);

    ASSERT_EQ(chunk.columns.size(), 128u * 128u);
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (std::int32_t x = 0; x < 128; ++x) {
        for (std::int32_t y = 0; y < 128; ++y) {
            const auto found = chunk.columns.find(ColumnKey{x, y});
            ASSERT_NE(found, chunk.columns.end()) << x << "," << y;
            const auto& line = found->second.line;
            ASSERT_EQ(line.size(), 5u) << x << "," << y;
            // Ids from the bottom up; the final 0 is the air on top.
            const std::uint32_t ids[] = {1, 2, 3, 7, 0};
            for (std::size_t i = 0; i < 5; ++i) {
                EXPECT_EQ(line[i].item, (Block{ids[i], {}})) << x << "," << y << " #" << i;
            }
            EXPECT_EQ(line[0].start, kMinZ);
            // Each boundary stays within 10 of its layer's middle height: -80 for block 2, -30 for
            // block 3 and 0 for the surface.
            EXPECT_GE(line[1].start, -90);
            EXPECT_LE(line[1].start, -70);
            EXPECT_GE(line[2].start, -40);
            EXPECT_LE(line[2].start, -20);
            EXPECT_GE(line[3].start, -10);
            EXPECT_LE(line[3].start, 10);
            EXPECT_EQ(line[4].start, line[3].start + 1) << "the surface is one cell";
            // Takes in the three varying starts in a fixed order. The x-then-y loops are part of
            // the digest too, so changing either order changes the expected value.
            digest = fnv1a_add(fnv1a_add(fnv1a_add(digest, line[1].start), line[2].start),
                               line[3].start);
        }
    }
    EXPECT_EQ(digest, 0xdfc4042176167195ull);

    // The next draws pin how much randomness the terrain consumed; templates placed afterwards
    // depend on that position.
    const std::uint32_t next_draws[] = {7, 63, 8, 21, 18, 58};
    for (std::uint32_t expected : next_draws)
        EXPECT_EQ(random.uniform_int(), expected);
}

// add_terrain builds each column whole; it must equal the layer-by-layer route over the map.
TEST(ChunkTerrain, MatchesBaseThenLayersThenSurface) {
    const std::uint64_t seed = chunk_seed(12345, -1, 1);
    World built = World::create(seed);
    ChunkRandom built_random(seed);
    add_terrain(built, built_random);

    World layered = World::create(seed);
    ChunkRandom layered_random(seed);
    for (std::int32_t x = 0; x < 128; ++x) {
        for (std::int32_t y = 0; y < 128; ++y) {
            // The index operator creates the column, which is then block 1 from bottom to top.
            layered.columns[ColumnKey{x, y}].insert_from(Block{1, {}}, kMinZ);
        }
    }
    // The three calls share one generator, so they must run in this order to draw the same height
    // maps as add_terrain. Each layer covers everything from its height up, so a higher layer has
    // to come after the lower ones.
    add_layer(layered, 2, -80, layered_random);
    add_layer(layered, 3, -30, layered_random);
    add_layer(layered, 0, 0, layered_random);
    // Replaces the lowest air cell: with air from 3, block 7 takes z = 3 and air begins at 4. The
    // result can be dereferenced because the layer before put air on top of each column.
    for (auto& [key, column] : layered.columns)
        column.set(Block{7, {}}, *air_start(column));

    EXPECT_TRUE(built.columns == layered.columns);
    EXPECT_EQ(built_random.next_word(), layered_random.next_word());
}

// A middle height of kMaxZ makes about half the heights overshoot the top. They must stop at
// kMaxZ, and those below it stay within 10. The world starts without columns, so each one must be
// created with air underneath the layer.
TEST(ChunkTerrain, LayerHeightsSaturateAndMissingColumnsAreCreated) {
    World chunk = World::create(1);
    ChunkRandom random(1);
    add_layer(chunk, 2, kMaxZ, random);

    ASSERT_EQ(chunk.columns.size(), 128u * 128u);
    bool reached_top = false;
    for (const auto& [key, column] : chunk.columns) {
        ASSERT_EQ(column.line.size(), 2u);
        EXPECT_EQ(column.line[0], (range_partition::PartitionRange<Block>{Block{}, kMinZ}));
        EXPECT_EQ(column.line[1].item, (Block{2, {}}));
        EXPECT_GE(column.line[1].start, kMaxZ - 10) << "a height must not wrap to the bottom";
        reached_top = reached_top || column.line[1].start == kMaxZ;
    }
    EXPECT_TRUE(reached_top) << "positive heights saturate at the top";
}

// The given block from z = 0 up over a default column, enough to tell columns apart by id.
Column column_of(std::uint32_t id) {
    Column column;
    column.insert_from(Block{id, {}}, 0);
    return column;
}

// With offset (0, 200) the column (100, 0) lands on (100, 200), where block 9 gives way to block
// 3, while (1, 1) is untouched. Two old and three new columns with one collision leave 4. The
// chunk's tick of 77 must not reach the world.
TEST(MergeChunk, MovesColumnsByTheOffsetWithWrapAndReplaces) {
    World world = World::create(0);
    world.columns[ColumnKey{100, 200}] = column_of(9);
    world.columns[ColumnKey{1, 1}] = column_of(8);

    World chunk = World::create(0);
    chunk.columns[ColumnKey{0, 0}] = column_of(1);
    chunk.columns[ColumnKey{130, 5}] = column_of(2);  // a template overhang past 127
    chunk.columns[ColumnKey{100, 0}] = column_of(3);
    chunk.tick = 77;

    merge_chunk(world, std::move(chunk), 0, 200);
    EXPECT_EQ(world.columns.at(ColumnKey{0, 200}), column_of(1));
    EXPECT_EQ(world.columns.at(ColumnKey{130, 205}), column_of(2));
    EXPECT_EQ(world.columns.at(ColumnKey{100, 200}), column_of(3)) << "replaced";
    EXPECT_EQ(world.columns.at(ColumnKey{1, 1}), column_of(8));
    EXPECT_EQ(world.columns.size(), 4u);
    EXPECT_EQ(world.tick, 0u);

    World far = World::create(0);
    far.columns[ColumnKey{127, 0}] = column_of(4);
    // Here x = 127 plus the largest value wraps to the smallest plus 126. The addition must not be
    // a signed overflow, which is undefined in C++.
    merge_chunk(world, std::move(far), std::numeric_limits<std::int32_t>::max(),
                std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(world.columns.at(ColumnKey{std::numeric_limits<std::int32_t>::min() + 126,
                                         std::numeric_limits<std::int32_t>::min()}),
              column_of(4));
}

// The tests below read the repository's conf/, found upward from the tests folder.

constexpr std::uint64_t kWorldSeed = 0x5EEDu;

// The nine chunk keys from one below to one above the centre in both directions.
std::set<ChunkKey> ring_around(std::int32_t cx, std::int32_t cy) {
    std::set<ChunkKey> ring;
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
        for (std::int32_t dy = -1; dy <= 1; ++dy)
            ring.insert(ChunkKey{cx + dx, cy + dy});
    }
    return ring;
}

bool inside(std::int32_t v, std::int32_t low, std::int32_t high) {
    return low <= v && v <= high;
}

// Each column's JSON in key order, folded into one digest.
std::uint64_t world_digest(const World& world) {
    std::vector<ColumnKey> keys;
    keys.reserve(world.columns.size());
    for (const auto& entry : world.columns)
        keys.push_back(entry.first);
    // Sorting makes the digest depend on the contents and not on the iteration order of the map.
    std::sort(keys.begin(), keys.end());
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const ColumnKey& key : keys) {
        JsonWriter out;
        // The coordinates go in as well, so the same columns at other places give another digest.
        out.integer(key.x);
        out.raw(',');
        out.integer(key.y);
        out.raw(':');
        world.columns.at(key).serialize(out);
        for (char c : out.text()) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

// The ring covers x and y from -128 to 255, which is 3 times 128 = 384 columns each way.
TEST(StartArea, NineChunksWithTheirColumnsAndTemplates) {
    World world = World::create(kWorldSeed);
    add_player(world, 0, Position{0, 0, 0});

    EXPECT_EQ(world.generated_chunks, ring_around(0, 0));
    ASSERT_EQ(world.players.size(), 1u);
    EXPECT_EQ(world.players.at(0), (Position{0, 0, 0}));
    EXPECT_EQ(world.tick, 0u);
    EXPECT_TRUE(world.history.empty());

    std::size_t square = 0;
    std::set<std::uint32_t> stamped_ids;  // non-terrain blocks found at or above the surface
    for (const auto& [key, column] : world.columns) {
        const bool in_square = inside(key.x, -128, 255) && inside(key.y, -128, 255);
        if (in_square) {
            ++square;
            // A template overhang into a later chunk is replaced by that chunk's own column.
            EXPECT_EQ(column.line.front().item, (Block{1, {}})) << key.x << "," << key.y;
            for (const auto& run : column.runs()) {
                // Surfaces start at -10 or higher, and -11 also admits a cell sunk by one. Blocks
                // 1, 2 and 3 start at -20 or lower and fail the height test; air and block 7 are
                // left out by id.
                if (run.start >= -11 && run.block.id != 0 && run.block.id != 7) {
                    stamped_ids.insert(run.block.id);
                }
            }
        } else {
            // Overhangs past 255 stay: air from the bottom and only the stamped cells.
            EXPECT_TRUE(inside(key.x, -128, 255 + 3) && inside(key.y, -128, 255 + 5))
                << key.x << "," << key.y;
            EXPECT_EQ(column.line.front(),
                      (range_partition::PartitionRange<Block>{Block{}, kMinZ}));
            for (const auto& run : column.runs()) {
                // The end of a run is inclusive, so equal start and end mean one cell. A template
                // with the same block twice on top of itself would break this check.
                EXPECT_TRUE(run.block.id == 0 || run.start == run.end) << key.x << "," << key.y;
            }
        }
    }
    EXPECT_EQ(square, 384u * 384u);
    for (std::uint32_t id : {4u, 5u, 6u, 9u, 11u}) {
        EXPECT_TRUE(stamped_ids.contains(id)) << "no block " << id << " stamped";
    }
}

// Both new positions lie in chunk (0, 0), whose range is 0 to 127, so the ring is already
// complete. Player 0 is overwritten and player 3 added, while the columns keep their digest.
TEST(StartArea, CompleteRingOnlyMovesThePlayer) {
    World world = World::create(kWorldSeed);
    add_player(world, 0, Position{0, 0, 0});
    const std::uint64_t before = world_digest(world);

    add_player(world, 0, Position{100, 0, 7});
    add_player(world, 3, Position{5, 127, 1});
    EXPECT_EQ(world.generated_chunks, ring_around(0, 0));
    EXPECT_EQ(world_digest(world), before);
    EXPECT_EQ(world.players.at(0), (Position{100, 0, 7}));
    EXPECT_EQ(world.players.at(3), (Position{5, 127, 1}));
}

TEST(StartArea, RingFollowsThePlayersChunk) {
    World world = World::create(kWorldSeed);
    // Position (-1, -1) is in chunk (-1, -1), so the ring runs from chunk -2 to 0 and its columns
    // from -256 to 127.
    add_player(world, 0, Position{-1, -1, 50});
    EXPECT_EQ(world.generated_chunks, ring_around(-1, -1));
    EXPECT_TRUE(world.columns.contains(ColumnKey{-256, -256}));
    EXPECT_TRUE(world.columns.contains(ColumnKey{127, 127}));
    EXPECT_FALSE(world.columns.contains(ColumnKey{-257, 0}));

    // Moving one chunk over adds only the three chunks the ring lacks.
    add_player(world, 0, Position{0, -1, 0});
    // From chunk (0, -1) the ring needs cx from -1 to 1. Those with cx = 1 are new, and the chunks
    // at cx = -2 stay in the set although the player has left them behind.
    std::set<ChunkKey> expected = ring_around(-1, -1);
    for (std::int32_t cy = -2; cy <= 0; ++cy)
        expected.insert(ChunkKey{1, cy});
    EXPECT_EQ(world.generated_chunks, expected);
}

// Template overhangs of one chunk can overlap the columns of another, so the result depends on the
// merge order. Equal digests require that order not to follow the timing of the threads.
TEST(StartArea, SameColumnsWithOneThreadAndWithAll) {
    World parallel = World::create(kWorldSeed);
    add_player(parallel, 0, Position{0, 0, 0});

    World serial = World::create(kWorldSeed);
    tbb::task_arena one_thread(1);
    one_thread.execute([&] { add_player(serial, 0, Position{0, 0, 0}); });

    EXPECT_EQ(world_digest(serial), world_digest(parallel));
    EXPECT_EQ(serial.columns.size(), parallel.columns.size());
}

// Runs in a folder of its own whose templates lack "lava_pool"; like every test here it has a
// process of its own, so the tables it builds are its own too.
TEST(StartAreaFailure, ConfigurationFailureInAJobReachesTheCaller) {
    const std::filesystem::path original = std::filesystem::current_path();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("trelvik-generation-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "conf");
    std::ofstream(folder / "conf" / "block_information.json")
        << R"({"blocks": [{"id": 4, "symbol": "T"}, {"id": 6, "symbol": "W"}]})";
    std::ofstream(folder / "conf" / "templates.json")
        << R"({"templates": [{"name": "tree", "layers": [["T"]]},
                             {"name": "water_pool", "layers": [["W"]]}]})";
    // Must happen before add_player, since the search for conf starts at the current directory.
    std::filesystem::current_path(folder);

    World world = World::create(kWorldSeed);
    try {
        add_player(world, 0, Position{0, 0, 0});
        ADD_FAILURE() << "generation succeeded";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "no entry found for key");
    }
    // A failed generation leaves the world as it was: no chunk is merged or marked as generated,
    // and the player is not added either.
    EXPECT_TRUE(world.columns.empty());
    EXPECT_TRUE(world.generated_chunks.empty());
    EXPECT_TRUE(world.players.empty());

    // The checks above do not leave the test when they fail, so a mismatch still reaches this
    // cleanup.
    std::filesystem::current_path(original);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace trelvik
