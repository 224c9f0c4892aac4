/*
 * Checks the client's shared terrain state, the conversion of float positions to integers, and a
 * timer with a 100 ms period. Game holds a counted handle to a TerrainState, whose data is reached
 * through the guard that lock() or try_lock() gives out. The guard keeps the lock until it goes
 * out of scope, so tests that lock again later first close an inner block. An exception that cuts
 * a locked section short poisons the state for later users.
 */
#include "terrain/client_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace trelvik::client {

// The engine layer owns the real material; a stand-in is enough to see references handed out.
struct Material {
    // Set to the list index in the tests below, so that a reference shows which stored material it
    // leads to.
    std::uint32_t block_id = 0;
};

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(IntegerPosition, TruncatesTowardZeroAndSaturates) {
    // Floats just below 2^31 are 128 apart and just above it 256 apart, which gives the neighbours
    // 2147483520 and -2147483904. -2^31 itself fits an int32, while +2^31 is one too large and
    // must saturate. A plain cast of an out-of-range value or NaN would be undefined behaviour, so
    // these rows pin the results down.
    const struct {
        float in;
        std::int32_t out;
    } cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {12.7f, 12},
        {-3.2f, -3},
        {-0.9f, 0},
        {5.0f, 5},
        {2147483520.0f, 2147483520},  // the largest float below 2^31
        {2147483648.0f, kMax},
        {1e20f, kMax},
        {std::numeric_limits<float>::infinity(), kMax},
        {-2147483648.0f, kMin},
        {-2147483904.0f, kMin},  // the next float below -2^31
        {-std::numeric_limits<float>::infinity(), kMin},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_i32_saturating(c.in), c.out) << c.in;
    }
    // Each coordinate is truncated on its own, so -3.2 becomes -3 and not -4; the angle plays no
    // part.
    EXPECT_EQ(integer_position(Pose{12.7f, -3.2f, 5.0f, 1.0f}), (Position{12, -3, 5}));
}

TEST(ClientState, DefaultsAndSharedHandle) {
    Game game;
    EXPECT_TRUE(game.materials.empty());
    EXPECT_TRUE(game.drawn_blocks.empty());
    EXPECT_EQ(game.player_pose, Pose{});
    EXPECT_EQ(game.last_drawn_pose, Pose{});
    ASSERT_TRUE(game.terrain_state);
    // A new Game is the sole owner of its state; the count reaches 2 only when the handle is
    // copied below.
    EXPECT_EQ(game.terrain_state.use_count(), 1);
    {
        auto state = game.terrain_state->lock();
        EXPECT_TRUE(state->lines.empty());
        EXPECT_TRUE(state->visible_blocks.empty());
        EXPECT_EQ(state->tick, 0u);
        EXPECT_EQ(state->player_pose, Pose{});
        EXPECT_EQ(state->last_fetch_centre, PlanePoint{});
        EXPECT_FALSE(state->changed);
    }
    EXPECT_NE(Game{}.terrain_state, game.terrain_state) << "each Game gets its own state";

    // Copying the handle shares the state instead of duplicating it, so what is written through
    // second must be readable through game.
    SharedTerrainState second = game.terrain_state;
    EXPECT_EQ(game.terrain_state.use_count(), 2);
    {
        auto state = second->lock();
        state->tick = 42;
        state->visible_blocks.push_back(VisibleBlock{1, 2, 3, 4});
        state->changed = true;
    }
    auto state = game.terrain_state->lock();
    EXPECT_EQ(state->tick, 42u);
    EXPECT_EQ(state->visible_blocks, (std::vector<VisibleBlock>{{1, 2, 3, 4}}));
    EXPECT_TRUE(state->changed);
}

TEST(ClientState, MaterialReferencesByBlockId) {
    Game game;
    for (std::uint32_t id = 0; id < 12; ++id) {
        game.materials.push_back(std::make_shared<Material>(Material{id}));
    }
    const MaterialRef zero = game.material(0);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->block_id, 0u);
    // One reference is in the list and the other is zero.
    EXPECT_EQ(zero.use_count(), 2) << "a new reference to the stored material";
    EXPECT_EQ(game.material(11)->block_id, 11u);
    EXPECT_FALSE(game.material(12)) << "ids past the list have no material";
    // The largest id must give an empty reference too, not wrap round to a valid index.
    EXPECT_FALSE(game.material(std::numeric_limits<std::uint32_t>::max()));
}

TEST(ClientState, TryLockGivesUpWhileHeld) {
    SharedTerrainState shared = TerrainState::create();
    {
        auto held = shared->lock();
        // try_lock answers at once with an empty optional where lock() would have to wait.
        EXPECT_FALSE(shared->try_lock().has_value());
    }
    EXPECT_TRUE(shared->try_lock().has_value());
}

TEST(ClientState, FailureWhileHoldingTheLockPoisonsIt) {
    SharedTerrainState shared = TerrainState::create();
    try {
        auto state = shared->lock();
        state->tick = 7;
        // The guard is still alive when this leaves the block, so its destructor runs during
        // unwinding and marks the state as poisoned.
        throw std::runtime_error("failed half way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(shared->poisoned());
    // After poisoning, lock() reports the failure by throwing, while try_lock() gives the same
    // empty result as for a lock that is held.
    EXPECT_THROW((void)shared->lock(), LockPoisoned);
    EXPECT_FALSE(shared->try_lock().has_value());
}

TEST(ClientState, LockTakenDuringUnwindingDoesNotPoison) {
    // A destructor that locks while an unrelated exception is in flight finishes its section
    // normally; only a section cut short by the exception counts as failed.
    SharedTerrainState shared = TerrainState::create();
    struct Publisher {
        SharedTerrainState shared;
        // The guard is a temporary that lasts until the end of the statement, so the lock is both
        // taken and released while the exception is in flight. A guard that asked only whether
        // some exception is active would wrongly poison here.
        ~Publisher() { shared->lock()->tick = 9; }
    };
    try {
        Publisher publisher{shared};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(shared->poisoned());
    // The 9 proves that the destructor really ran and wrote under the lock.
    EXPECT_EQ(shared->lock()->tick, 9u);
}

TEST(WorldDrawTimer, OneCompletionPerStepWhateverItsLength) {
    using std::chrono::milliseconds;
    WorldDrawTimer timer;
    EXPECT_FALSE(timer.advance(milliseconds(60)));
    EXPECT_TRUE(timer.advance(milliseconds(60)));  // 120 ms: one period, 20 ms carried over
    EXPECT_FALSE(timer.advance(milliseconds(70)));
    EXPECT_TRUE(timer.advance(milliseconds(10)));  // exactly 100 ms since the last completion
    // The 300 ms start from a carry of 0 and leave 0 behind. The surplus periods are dropped, as
    // the next call with 99 ms shows by not completing.
    EXPECT_TRUE(timer.advance(milliseconds(300))) << "three periods at once report once";
    EXPECT_FALSE(timer.advance(milliseconds(99)));
    EXPECT_FALSE(timer.advance(milliseconds(0)));
    // A negative step must not complete a period.
    EXPECT_FALSE(timer.advance(milliseconds(-500)));

    WorldDrawTimer seconds;
    int completions = 0;
    for (int frame = 0; frame < 60; ++frame)
        completions += seconds.advance_seconds(1.0 / 60);
    // With rounding, sixty steps add up to slightly less than a second, so the tenth 100 ms period
    // is still unfinished.
    EXPECT_EQ(completions, 9) << "one second at 60 frames per second, less rounding";
    EXPECT_FALSE(seconds.advance_seconds(std::numeric_limits<double>::quiet_NaN()));
    // An infinite step counts as one completion, whereas NaN gives none.
    EXPECT_TRUE(seconds.advance_seconds(std::numeric_limits<double>::infinity()));
}

}  // namespace
}  // namespace trelvik::client
