/*
 * Works out which block changes one tick proposes, without changing the world. tick_columns picks
 * a tenth of the columns around the players, and collect_tick_proposals evaluates them in
 * parallel. Each run of equal blocks in a column is matched with the components of its block type
 * and of its effects, and component_updates calls the behaviour for each component that is due.
 * The threads share the world, read only, and a TickTables, which fetches its two component tables
 * on first use and remembers the first failure.
 */
#include "world/tick_evaluation.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <type_traits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "block/behaviours.hpp"
#include "wire/wrapping.hpp"

namespace trelvik {

namespace {

// Finds the position of T in the Component variant at compile time, so the case labels below
// follow the variant if its order changes. A type that is not in the variant does not compile.
template <class T, std::size_t I = 0>
constexpr std::size_t component_index() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Component>, T>) {
        return I;
    } else {
        return component_index<T, I + 1>();
    }
}

// Window around a player: 50 columns on the negative side, 49 on the positive side.
constexpr std::int32_t kWindowLow = -50;
constexpr std::int32_t kWindowHigh = 49;

// The second step makes the remainder of a negative x non-negative: -3 gives -3, then 7, so slices
// continue evenly across zero.
std::int32_t column_residue(std::int32_t x) {
    return ((x % 10) + 10) % 10;
}

void append(std::vector<BlockUpdate>& out, std::vector<BlockUpdate>&& more) {
    // An empty target takes over the whole buffer instead of moving the elements one by one.
    if (out.empty()) {
        out = std::move(more);
    } else {
        out.insert(out.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
    }
}

void append_block_updates(std::vector<BlockUpdate>& out, const World& world, std::int32_t x,
                          std::int32_t y, const BlockRun& run, TickTables& tables,
                          absl::BitGenRef random) {
    // The block type's components come before those of the effects, and effects keep their stored
    // order; proposals and random draws follow this sequence.
    for (const Component& component : tables.of_block(run.block.id)) {
        append(out, component_updates(component, world, x, y, run, random));
    }
    for (const Effect& effect : run.block.effects) {
        for (const Component& component : tables.of_effect(effect.id)) {
            append(out, component_updates(component, world, x, y, run, random));
        }
    }
}

void append_column_updates(std::vector<BlockUpdate>& out, const World& world, std::int32_t x,
                           std::int32_t y, TickTables& tables, absl::BitGenRef random) {
    auto column = world.columns.find(ColumnKey{x, y});
    // A column that was never generated proposes nothing; find is used because the world must not
    // gain columns here.
    if (column == world.columns.end()) return;
    column->second.for_each_run([&](const Block& block, std::int32_t start, std::int32_t end) {
        append_block_updates(out, world, x, y, BlockRun{block, start, end}, tables, random);
    });
}

}  // namespace

// Only the addresses are kept and nothing is loaded yet, so both sources must outlive this object.
TickTables::TickTables(const OnceValue<ComponentTable>& block_table,
                       const OnceValue<ComponentTable>& effect_table)
    : block_{&block_table}, effect_{&effect_table} {}

std::span<const Component> TickTables::of_block(std::uint32_t block_id) {
    return lookup(block_, block_id);
}

std::span<const Component> TickTables::of_effect(std::uint32_t effect_id) {
    return lookup(effect_, effect_id);
}

std::optional<std::string> TickTables::failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

// Returns a view into the table, not a copy. An id past the table's end and a table that failed to
// load both give an empty view, so the caller's loop simply does nothing.
std::span<const Component> TickTables::lookup(Lazy& lazy, std::uint32_t id) {
    // The acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished table, and later lookups need no lock.
    const ComponentTable* table = lazy.table.load(std::memory_order_acquire);
    if (table == nullptr) {
        // Once failed, the table's guard would throw on every run; ask it once per tick only.
        if (lazy.failed.load(std::memory_order_acquire)) return {};
        try {
            table = &lazy.source->get();
        } catch (const std::exception& error) {
            {
                std::lock_guard lock(failure_mutex_);
                // Both tables share one message, and the first failure recorded wins.
                if (!failure_) failure_ = error.what();
            }
            lazy.failed.store(true, std::memory_order_release);
            return {};
        }
        lazy.table.store(table, std::memory_order_release);
    }
    if (id >= table->size()) return {};
    return (*table)[id];
}

std::vector<ColumnKey> tick_columns(const World& world) {
    // Tick 23 gives residue 3 and so selects x = 3, 13 or -7. Ten consecutive ticks cover every
    // residue once.
    const auto residue = static_cast<std::int32_t>(world.tick % 10);
    // The window is 100 columns wide, so 100 * 100 / 10 reserves 1000 keys for each player.
    constexpr std::size_t kPerPlayer =
        (kWindowHigh - kWindowLow + 1) * (kWindowHigh - kWindowLow + 1) / 10;
    std::vector<ColumnKey> chosen;
    chosen.reserve(world.players.size() * kPerPlayer);
    for (const auto& [player, position] : world.players) {
        for (std::int32_t dx = kWindowLow; dx <= kWindowHigh; ++dx) {
            const std::int32_t x = wrapping_add(position.x, dx);
            if (column_residue(x) != residue) continue;
            for (std::int32_t dy = kWindowLow; dy <= kWindowHigh; ++dy) {
                chosen.push_back(ColumnKey{x, wrapping_add(position.y, dy)});
            }
        }
    }
    // Windows of nearby players overlap, and a column must be evaluated once only. Sorting brings
    // duplicates together, as unique needs, and makes the result independent of the order of the
    // players.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

TickProposals collect_tick_proposals(const World& world, TickTables& tables) {
    const std::vector<ColumnKey> columns = tick_columns(world);
    // Each column writes to its own slot, so the threads need no lock, and joining the slots in
    // index order keeps the proposals in column order whatever the scheduling.
    std::vector<std::vector<BlockUpdate>> per_column(columns.size());
    // Columns one by one, not in batches: a tall column costs a thousand ordinary ones, and the
    // tall ones stand side by side in the list, so a batch would hand them all to one thread.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columns.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          // Fetched inside the task so that each thread draws from its own
                          // generator.
                          const absl::BitGenRef random = thread_random();
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              append_column_updates(per_column[i], world, columns[i].x,
                                                    columns[i].y, tables, random);
                          }
                      });

    std::size_t total = 0;
    for (const auto& list : per_column)
        total += list.size();
    TickProposals proposals;
    proposals.updates.reserve(total);
    for (auto& list : per_column) {
        proposals.updates.insert(proposals.updates.end(), std::make_move_iterator(list.begin()),
                                 std::make_move_iterator(list.end()));
    }
    // Read after the parallel loop has finished, when no lookup can still add a failure. Proposals
    // from a table that did load are kept beside the message.
    proposals.config_failure = tables.failure();
    return proposals;
}

// Evaluates the column whether or not its residue matches the tick; the component periods still
// apply.
std::vector<BlockUpdate> column_updates(const World& world, std::int32_t x, std::int32_t y,
                                        TickTables& tables, absl::BitGenRef random) {
    std::vector<BlockUpdate> out;
    append_column_updates(out, world, x, y, tables, random);
    return out;
}

std::vector<BlockUpdate> block_updates(const World& world, std::int32_t x, std::int32_t y,
                                       BlockRun run, TickTables& tables, absl::BitGenRef random) {
    std::vector<BlockUpdate> out;
    append_block_updates(out, world, x, y, run, tables, random);
    return out;
}

std::vector<Component> effect_components(const Block& block, TickTables& tables) {
    std::vector<Component> components;
    for (const Effect& effect : block.effects) {
        // An effect that occurs twice on the block contributes its components twice.
        const auto of_effect = tables.of_effect(effect.id);
        components.insert(components.end(), of_effect.begin(), of_effect.end());
    }
    return components;
}

std::vector<BlockUpdate> component_updates(const Component& component, const World& world,
                                           std::int32_t x, std::int32_t y, const BlockRun& run,
                                           absl::BitGenRef random) {
    const std::size_t index = component.index();
    // Guards the array access: a component without a period entry proposes nothing.
    if (index >= COMPONENT_PERIODS.size()) return {};
    // A column is chosen every tenth tick, so tick / 10 numbers its visits. At tick 47 the visit
    // is 4: a period of 2 is due, a period of 3 is not.
    if ((world.tick / 10) % COMPONENT_PERIODS[index] != 0) return {};
    switch (index) {
        case component_index<Flowing>():
            return flowing_updates(world, x, y, run, random);
        case component_index<Growing>(): {
            // The index has already selected this alternative, so std::get cannot throw.
            const auto& growing = std::get<Growing>(component);
            return growing_updates(world, x, y, run, growing.max_height, growing.leaf_range,
                                   growing.leaf_block, random);
        }
        case component_index<Fire>():
            return fire_updates(world, x, y, run, random);
        case component_index<Spreading>(): {
            const auto& spreading = std::get<Spreading>(component);
            return spreading_updates(world, x, y, run, spreading.range, spreading.effect_id,
                                     spreading.block_ids, random);
        }
        case component_index<Burning>():
            return burning_updates(world, x, y, run, random);
        case component_index<Grass>():
            return grass_updates(world, x, y, run);
    }
    return {};
}

// Uses the calling thread's generator, for callers that have none at hand.
std::vector<BlockUpdate> component_updates(const Component& component, const World& world,
                                           std::int32_t x, std::int32_t y, const BlockRun& run) {
    return component_updates(component, world, x, y, run, thread_random());
}

}  // namespace trelvik
