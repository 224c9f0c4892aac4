// The entry points that read the process-wide component tables.
#include "block/behaviours.hpp"
#include "block/block_information.hpp"
#include "effect/effect_information.hpp"
#include "world/tick_evaluation.hpp"

namespace trelvik {

TickTables::TickTables() : TickTables(BLOCK_COMPONENTS, EFFECT_COMPONENTS) {}

TickProposals collect_tick_proposals(const World& world) {
    // One set of tables serves the whole call, so a failure met in any column is still there to be
    // returned with the proposals.
    TickTables tables;
    return collect_tick_proposals(world, tables);
}

std::vector<BlockUpdate> collect_tick_updates(const World& world) {
    return collect_tick_proposals(world).updates;
}

std::vector<BlockUpdate> column_updates(const World& world, std::int32_t x, std::int32_t y) {
    // Built for this one column and dropped on return with any failure noted in it; the overload
    // taking tables lets many columns share one set.
    TickTables tables;
    return column_updates(world, x, y, tables, thread_random());
}

std::vector<BlockUpdate> block_updates(const World& world, std::int32_t x, std::int32_t y,
                                       BlockRun run) {
    TickTables tables;
    // The run is this function's own copy, so it is handed on without copying its block again.
    return block_updates(world, x, y, std::move(run), tables, thread_random());
}

std::vector<Component> effect_components(const Block& block) {
    TickTables tables;
    return effect_components(block, tables);
}

}  // namespace trelvik
