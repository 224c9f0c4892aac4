// Which changes the block behaviours propose in one tick: the columns near each player whose
// turn has come, the components of each run's block type and effects, each acting in the tick
// groups its period allows.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <absl/random/bit_gen_ref.h>

#include "conf/component.hpp"
#include "conf/once_value.hpp"
#include "world/block_update.hpp"
#include "world/world.hpp"

namespace trelvik {

// How often each behaviour acts, in tick groups (tick / 10), by variant index of Component.
inline constexpr std::array<std::uint64_t, std::variant_size_v<Component>> COMPONENT_PERIODS = {
    5,   // Flowing
    6,   // Growing
    10,  // Fire
    10,  // Spreading
    5,   // Burning
    10,  // Grass
};

// The component tables as one tick reads them. Each is fetched when a run first needs it, so the
// effect file is read only once some block carries an effect. The server has no way to stop for
// a file that breaks after it has opened its port, and its world lives only in memory, so a
// table that cannot be built gives no components for the rest of the tick (the block types'
// own behaviours keep acting when only the effect file is broken) and its message is kept for
// the caller to report.
class TickTables {
  public:
    // The process-wide BLOCK_COMPONENTS and EFFECT_COMPONENTS.
    TickTables();
    TickTables(const OnceValue<ComponentTable>& block_table,
               const OnceValue<ComponentTable>& effect_table);
    TickTables(const TickTables&) = delete;
    TickTables& operator=(const TickTables&) = delete;

    // Ids beyond a table have no components, like ids that no configured type bears.
    std::span<const Component> of_block(std::uint32_t block_id);
    std::span<const Component> of_effect(std::uint32_t effect_id);

    // The message of the first table that could not be built.
    std::optional<std::string> failure() const;

  private:
    struct Lazy {
        const OnceValue<ComponentTable>* source;
        std::atomic<const ComponentTable*> table{nullptr};
        std::atomic<bool> failed{false};
    };

    std::span<const Component> lookup(Lazy& lazy, std::uint32_t id);

    Lazy block_;
    Lazy effect_;
    mutable std::mutex failure_mutex_;
    std::optional<std::string> failure_;
};

// A tick's proposals and the configuration failure met while making them, if any.
struct TickProposals {
    std::vector<BlockUpdate> updates;
    std::optional<std::string> config_failure;
};

// collect_tick_updates with the failure that it otherwise leaves unreported.
TickProposals collect_tick_proposals(const World& world);
TickProposals collect_tick_proposals(const World& world, TickTables& tables);

// The columns that take part in the current tick: within each player's window of 100 x 100
// columns, those whose x residue modulo 10 is the tick's; each once, in ascending (x, y) order.
std::vector<ColumnKey> tick_columns(const World& world);

std::vector<BlockUpdate> column_updates(const World& world, std::int32_t x, std::int32_t y,
                                        TickTables& tables, absl::BitGenRef random);

// The proposals of one run: the block type's components in their order, then those of each
// effect of the block.
std::vector<BlockUpdate> block_updates(const World& world, std::int32_t x, std::int32_t y,
                                       BlockRun run);
std::vector<BlockUpdate> block_updates(const World& world, std::int32_t x, std::int32_t y,
                                       BlockRun run, TickTables& tables, absl::BitGenRef random);

// For each effect of the block in the set's order, that effect's components in their order.
std::vector<Component> effect_components(const Block& block);
std::vector<Component> effect_components(const Block& block, TickTables& tables);

// Nothing unless the tick group is a multiple of the component's period; otherwise its
// behaviour's proposals.
std::vector<BlockUpdate> component_updates(const Component& component, const World& world,
                                           std::int32_t x, std::int32_t y, const BlockRun& run);
std::vector<BlockUpdate> component_updates(const Component& component, const World& world,
                                           std::int32_t x, std::int32_t y, const BlockRun& run,
                                           absl::BitGenRef random);

}  // namespace trelvik
