#include "game/block_redraw.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/scene.hpp"
#include "engine/time.hpp"
#include "wire/wrapping.hpp"

namespace trelvik::client {

namespace {

constexpr float kBehind = 10.0f;
constexpr float kAhead = 200.0f;
constexpr float kHalfAngle = 0.8f;
constexpr std::int32_t kBandBase = 20;
// Coordinates this close together keep every product of the triangle test within 32 bits.
constexpr std::int64_t kExactSpan = 1 << 14;

constexpr std::int32_t wrapping_abs(std::int32_t value) {
    return value < 0 ? wrapping_sub(0, value) : value;
}

// The material a block id is drawn with. Ids past the material list (the server may know more
// block types than the client) borrow the material of id 0, which nothing visible uses otherwise,
// so such blocks stay visible and stand out.
const MaterialRef& material_for(const Game& game, std::uint32_t id) {
    static const MaterialRef kNone;
    if (id < game.materials.size()) return game.materials[id];
    if (!game.materials.empty()) return game.materials.front();
    return kNone;
}

}  // namespace

RedrawChoice choose_redraw(bool terrain_changed, bool nothing_drawn, const Pose& now,
                           const Pose& last_drawn) {
    if (terrain_changed || nothing_drawn || std::fabs(now.x - last_drawn.x) > kRefreshDistance ||
        std::fabs(now.y - last_drawn.y) > kRefreshDistance ||
        std::fabs(now.z - last_drawn.z) > kRefreshDistance) {
        return RedrawChoice::RefreshAndRedraw;
    }
    if (std::fabs(now.angle - last_drawn.angle) > kRedrawTurn) return RedrawChoice::Redraw;
    return RedrawChoice::Skip;
}

bool refresh_drawn_blocks(Game& game) {
    std::vector<VisibleBlock> copy;
    {
        auto lock = game.terrain_state->try_lock();
        if (!lock) return false;
        copy = (*lock)->visible_blocks;
        (*lock)->changed = false;
    }
    if (!copy.empty()) game.drawn_blocks = std::move(copy);
    return true;
}

ViewTriangle view_triangle(const Pose& pose) {
    const Position at = integer_position(pose);
    const float x = static_cast<float>(at.x);
    const float y = static_cast<float>(at.y);
    const float a = pose.angle;
    const auto point = [](float px, float py) {
        return Point{to_i32_saturating(px), to_i32_saturating(py)};
    };
    return ViewTriangle{
        point(x - kBehind * std::sin(a), y - kBehind * std::cos(a)),
        point(x + kAhead * std::sin(a - kHalfAngle), y + kAhead * std::cos(a - kHalfAngle)),
        point(x + kAhead * std::sin(a + kHalfAngle), y + kAhead * std::cos(a + kHalfAngle)),
    };
}

bool within_height_band(Position player, const VisibleBlock& block) {
    const std::int32_t rise = wrapping_abs(wrapping_sub(player.z, block.z));
    const std::int32_t distance = wrapping_add(wrapping_abs(wrapping_sub(block.x, player.x)),
                                               wrapping_abs(wrapping_sub(block.y, player.y)));
    return rise < wrapping_add(distance / 2, kBandBase);
}

std::vector<VisibleBlock> cull_to_view(std::span<const VisibleBlock> blocks, const Pose& pose) {
    const Position at = integer_position(pose);
    const ViewTriangle view = view_triangle(pose);
    // A point outside the triangle's bounding box cannot lie strictly inside it. The shortcut is
    // taken only for points close enough that the integer tests cannot overflow, so it never
    // changes an answer; anything further goes through the full test.
    const auto [min_x, max_x] = std::minmax({view.a.x, view.b.x, view.c.x});
    const auto [min_y, max_y] = std::minmax({view.a.y, view.b.y, view.c.y});
    const bool small_triangle =
        std::int64_t{max_x} - min_x < kExactSpan && std::int64_t{max_y} - min_y < kExactSpan;
    const auto clearly_outside = [&](const VisibleBlock& block) {
        if (!small_triangle) return false;
        const std::int64_t x = block.x;
        const std::int64_t y = block.y;
        const bool in_box = x >= min_x && x <= max_x && y >= min_y && y <= max_y;
        const bool near =
            x > std::int64_t{min_x} - kExactSpan && x < std::int64_t{max_x} + kExactSpan &&
            y > std::int64_t{min_y} - kExactSpan && y < std::int64_t{max_y} + kExactSpan;
        return !in_box && near;
    };
    std::vector<VisibleBlock> kept;
    for (const VisibleBlock& block : blocks) {
        // The band test is the cheapest; all must hold.
        if (within_height_band(at, block) && !clearly_outside(block) &&
            point_in_triangle(view.a, view.b, view.c, Point{block.x, block.y})) {
            kept.push_back(block);
        }
    }
    return kept;
}

void place_blocks(Registry& registry, const Game& game, std::span<const VisibleBlock> kept) {
    ComponentStore<Transform>& transforms = registry.store<Transform>();
    ComponentStore<MaterialHandle>& materials = registry.store<MaterialHandle>();
    ComponentStore<Visibility>& visibilities = registry.store<Visibility>();
    std::size_t next = 0;
    const auto place_pool = [&](std::span<const Entity> pool) {
        for (const Entity entity : pool) {
            if (next == kept.size()) return;
            const VisibleBlock& block = kept[next++];
            // Only real differences are written, so an unchanged redraw leaves the renderer
            // nothing to rebuild.
            if (MaterialHandle* handle = materials.find(entity)) {
                const MaterialRef& wanted = material_for(game, block.id);
                if (handle->material != wanted) handle->material = wanted;
            }
            if (Transform* transform = transforms.find(entity)) {
                const glm::vec3 place(static_cast<float>(block.x), static_cast<float>(block.y),
                                      static_cast<float>(block.z));
                if (transform->translation != place) transform->translation = place;
            }
            if (Visibility* visibility = visibilities.find(entity)) {
                const Visibility wanted = block.id != 0 ? Visibility::Visible : Visibility::Hidden;
                if (*visibility != wanted) *visibility = wanted;
            }
        }
    };
    if (auto* pool = registry.find_store<DisplayBlock>()) place_pool(pool->entities());
    if (auto* pool = registry.find_store<RecentDisplayBlock>()) place_pool(pool->entities());
}

void display_block_updates(Registry& registry) {
    if (!registry.resource<WorldDrawTimer>().advance(registry.resource<Time>().delta)) return;
    Game& game = registry.resource<Game>();

    bool terrain_changed = false;
    {
        auto lock = game.terrain_state->lock();
        terrain_changed = lock->changed;
    }
    const RedrawChoice choice = choose_redraw(terrain_changed, game.drawn_blocks.empty(),
                                              game.player_pose, game.last_drawn_pose);
    if (choice == RedrawChoice::Skip) return;
    if (choice == RedrawChoice::RefreshAndRedraw) refresh_drawn_blocks(game);

    const Pose pose = game.player_pose;
    const std::vector<VisibleBlock> kept = cull_to_view(game.drawn_blocks, pose);
    game.last_drawn_pose = pose;
    {
        auto lock = game.terrain_state->lock();
        lock->player_pose = pose;
    }
    place_blocks(registry, game, kept);
}

}  // namespace trelvik::client
