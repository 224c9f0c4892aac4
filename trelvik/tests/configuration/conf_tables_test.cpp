// The process-wide values: the tables built from the parsed files, and how failures stick.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "block/block_information.hpp"
#include "effect/effect_information.hpp"
#include "platform/physical_memory.hpp"
#include "temp_tree.hpp"
#include "template/template.hpp"

namespace trelvik {
namespace {

using testing::TempTree;

using Components = std::vector<Component>;

// The counterpart of a load error helper for the process-wide values: the ConfigError text that
// `access` fails with, or "(built)" when it gets its value.
template <class Access>
std::string access_error(Access access) {
    try {
        access();
    } catch (const ConfigError& error) {
        return error.what();
    }
    return "(built)";
}

// The table has one entry more than the highest id, and with no blocks that id counts as 0, which
// leaves one empty entry. The values are built once per process, so this test and the next, which
// expect different tables, can both hold only if they run in separate processes.
TEST(BlockTables, EmptyBlocksGiveOneEmptyEntryAndNoSymbols) {
    TempTree tree;
    tree.write("conf/block_information.json", "{\"blocks\":[]}");
    tree.enter();
    EXPECT_EQ(BLOCK_COMPONENTS.get(), ComponentTable{Components{}});
    EXPECT_TRUE(BLOCK_IDS_BY_SYMBOL.get().empty());
}

TEST(BlockTables, ComponentsIndexedByIdInFileOrder) {
    TempTree tree;
    tree.write("conf/block_information.json",
               "{\"blocks\":["
               "{\"id\":3,\"symbol\":\"a\",\"components\":[\"Flowing\"]},"
               "{\"id\":5,\"symbol\":\"b\",\"components\":[\"Burning\"]},"
               "{\"id\":2,\"symbol\":\"c\"},"
               "{\"id\":3,\"symbol\":\"d\",\"components\":[\"Grass\",\"Fire\"]}]}");
    tree.enter();
    // The highest id is 5, so there are six entries. Id 3 occurs twice and its components are
    // joined in file order: Flowing from the first, then Grass and Fire. Ids 0, 1 and 4 have no
    // block type and id 2 has no components, so their entries are empty.
    const ComponentTable expected{{}, {}, {}, {Flowing{}, Grass{}, Fire{}}, {}, {Burning{}}};
    EXPECT_EQ(BLOCK_COMPONENTS.get(), expected);
}

// "W" is given first to 4 and then to 6, and 6 is held. A symbol may be longer than one character,
// and id 0 is an ordinary id.
TEST(BlockTables, LastBlockTypeOfASymbolWins) {
    TempTree tree;
    tree.write("conf/block_information.json",
               "{\"blocks\":[[4,\"W\"],[5,\"wood\"],[6,\"W\"],[0,\" \"]]}");
    tree.enter();
    const BlockIdsBySymbol expected{{"W", 6}, {"wood", 5}, {" ", 0}};
    EXPECT_EQ(BLOCK_IDS_BY_SYMBOL.get(), expected);
}

// Both tables come from one read of the file: a change to it after the first table is built is
// not seen by the second.
TEST(BlockTables, FileIsReadOnceForBothTables) {
    TempTree tree;
    tree.write("conf/block_information.json", "{\"blocks\":[[1,\"a\",[\"Fire\"]]]}");
    tree.enter();
    EXPECT_EQ(BLOCK_IDS_BY_SYMBOL.get().at("a"), 1u);
    // If the second table read the file again it would have three entries with Grass at 2, not the
    // two entries with Fire at 1 expected below.
    tree.write("conf/block_information.json", "{\"blocks\":[[2,\"b\",[\"Grass\"]]]}");
    EXPECT_EQ(BLOCK_COMPONENTS.get(), (ComponentTable{{}, {Fire{}}}));
}

TEST(BlockTables, LargestIdAsksForTheWholeIdRange) {
    // The count is the largest u32 plus one, which needs 64 bits; in 32 bits it would wrap to 0.
    // With 24-byte vectors the table would take 103079215104 bytes.
    const std::uint64_t entries = 4294967296;
    const std::uint64_t bytes = entries * sizeof(Components);
    const std::uint64_t memory = trelvik::platform::physical_memory_bytes();
    // The refusal depends on the machine's memory, so where the table would fit there is no error
    // to test, and the build would really try to allocate it.
    if (memory >= bytes) GTEST_SKIP() << "this machine could hold the whole table";

    TempTree tree;
    tree.write("conf/block_information.json", "{\"blocks\":[[4294967295,\"x\",[\"Fire\"]]]}");
    tree.enter();
    const std::string message =
        "Not enough memory for the block component table: ids up to 4294967295 need "
        "4294967296 entries (" +
        std::to_string(bytes) + " bytes)";
    EXPECT_EQ(access_error([] { BLOCK_COMPONENTS.get(); }), message);
    // The second access must repeat the first one's message, since a failed build is kept.
    EXPECT_EQ(access_error([] { BLOCK_COMPONENTS.get(); }), message);
    // The failure belongs to the component table alone. The file was parsed without error, so the
    // symbol table built from the same records still works.
    EXPECT_EQ(BLOCK_IDS_BY_SYMBOL.get().at("x"), 4294967295u);
}

TEST(EffectTables, EmptyEffectsGiveOneEmptyEntry) {
    TempTree tree;
    tree.write("conf/effect_information.json", "{\"effects\":[]}");
    tree.enter();
    EXPECT_EQ(EFFECT_COMPONENTS.get(), ComponentTable{Components{}});
}

// Effects follow the same rule as blocks: the two types with id 2 are joined into one entry in
// file order.
TEST(EffectTables, ComponentsIndexedById) {
    TempTree tree;
    tree.write(
        "conf/effect_information.json",
        "{\"effects\":[[2,\"b\",[\"Burning\",{\"Spreading\":[1,1,[9]]}]],[2,\"c\",[\"Fire\"]]]}");
    tree.enter();
    const ComponentTable expected{{}, {}, {Burning{}, Spreading{1, 1, {9}}, Fire{}}};
    EXPECT_EQ(EFFECT_COMPONENTS.get(), expected);
    // The joining happens in the table; the parsed records still hold both effect types.
    EXPECT_EQ(EFFECT_INFORMATION.get().effects.size(), 2u);
}

// A failed load is never retried: the file appearing afterwards changes nothing, and the tables
// built from a failed file fail with its message.
TEST(ProcessWideValues, FailedLoadFailsEveryLaterAccess) {
    TempTree tree;
    if (tree.conf_above()) GTEST_SKIP() << "a folder above the temporary tree holds conf";
    tree.enter();
    const std::string missing = "Unable to find conf file templates.json";
    EXPECT_EQ(access_error([] { TEMPLATES.get(); }), missing);
    // The file is now there and valid, so a retry would succeed and return "(built)".
    tree.write("conf/templates.json", "{\"templates\":[]}");
    EXPECT_EQ(access_error([] { TEMPLATES.get(); }), missing);

    // The block file has its own value, untouched until now, so the failure of the templates does
    // not carry over to it.
    tree.write("conf/block_information.json", "{\"blocks\":[[-1,\"a\"]]}");
    const std::string unparsable =
        "Can't parse conf/block_information.json: invalid value: integer `-1`, expected u32 at "
        "line 1 column 14";
    // A table is asked for first, so the file is loaded from inside a table's build. The parsed
    // value itself, asked for last, must still fail with the same message.
    EXPECT_EQ(access_error([] { BLOCK_IDS_BY_SYMBOL.get(); }), unparsable);
    EXPECT_EQ(access_error([] { BLOCK_COMPONENTS.get(); }), unparsable);
    EXPECT_EQ(access_error([] { BLOCK_INFORMATION.get(); }), unparsable);
}

// Table builds take the file's guard inside their own: many threads reaching both block tables
// and the templates at once must neither deadlock nor see more than one value of each.
TEST(ProcessWideValues, ConcurrentFirstAccessesShareTheirValues) {
    TempTree tree;
    tree.write("conf/block_information.json", "{\"blocks\":[[1,\"a\",[\"Grass\"]],[2,\"b\"]]}");
    tree.write("conf/templates.json", "{\"templates\":[[\"t\",[[\"ab\"]]]]}");
    tree.enter();

    constexpr int kThreads = 12;
    struct Seen {
        // Addresses are kept, not copies: equal contents could come from two separate builds,
        // equal addresses show one shared object.
        const ComponentTable* components = nullptr;
        const BlockIdsBySymbol* ids = nullptr;
        const TemplateMap* templates = nullptr;
    };
    // Sized before the threads start, so each thread writes its own element and no lock is needed.
    // The joins below make those writes visible to the checks.
    std::vector<Seen> seen(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Holds the threads back until all twelve have come, so that their first accesses
            // overlap as far as possible.
            start.arrive_and_wait();
            // Half the threads come through the symbol table first, half through the other.
            if (i % 2) seen[i].ids = &BLOCK_IDS_BY_SYMBOL.get();
            // For an even `i` this is the first access, while an odd one has already been to the
            // symbol table. The two builds that need the same file can thus start in either order.
            seen[i].components = &BLOCK_COMPONENTS.get();
            seen[i].ids = &BLOCK_IDS_BY_SYMBOL.get();
            seen[i].templates = &TEMPLATES.get();
        });
    for (auto& thread : threads)
        thread.join();

    for (const Seen& s : seen) {
        EXPECT_EQ(s.components, seen[0].components);
        EXPECT_EQ(s.ids, seen[0].ids);
        EXPECT_EQ(s.templates, seen[0].templates);
    }
    // Ids go up to 2, so there are three entries, and "b" at 2 has no components.
    EXPECT_EQ(*seen[0].components, (ComponentTable{{}, {Grass{}}, {}}));
    EXPECT_EQ(seen[0].ids->at("b"), 2u);
    EXPECT_EQ(seen[0].templates->at("t").layers, (std::vector<std::vector<std::string>>{{"ab"}}));
}

}  // namespace
}  // namespace trelvik
