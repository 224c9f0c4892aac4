#include "game/block_redraw.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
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

// point_in_triangle for one triangle and many points. Close to a small triangle no product of the
// integer test leaves 32 bits, so its answer is the plain geometric one: strictly inside means
// strictly on the same side of all three edges (a point on an edge, or any point of a degenerate
// triangle, gives a zero). Further away, or for a triangle stretched across the wrap-around, the
// full test with its wrapping arithmetic decides.
class ViewTest {
  public:
    explicit ViewTest(const ViewTriangle& view) : view_(view) {
        std::tie(min_x_, max_x_) = std::minmax({view.a.x, view.b.x, view.c.x});
        std::tie(min_y_, max_y_) = std::minmax({view.a.y, view.b.y, view.c.y});
        small_ = max_x_ - min_x_ < kExactSpan && max_y_ - min_y_ < kExactSpan;
    }

    bool contains(Point p) const {
        const bool near = small_ && p.x > min_x_ - kExactSpan && p.x < max_x_ + kExactSpan &&
                          p.y > min_y_ - kExactSpan && p.y < max_y_ + kExactSpan;
        if (!near) return point_in_triangle(view_.a, view_.b, view_.c, p);
        if (p.x < min_x_ || p.x > max_x_ || p.y < min_y_ || p.y > max_y_) return false;
        const std::int64_t ab = side(view_.a, view_.b, p);
        const std::int64_t bc = side(view_.b, view_.c, p);
        const std::int64_t ca = side(view_.c, view_.a, p);
        return (ab > 0 && bc > 0 && ca > 0) || (ab < 0 && bc < 0 && ca < 0);
    }

  private:
    static std::int64_t side(Point from, Point to, Point p) {
        return (std::int64_t{to.x} - from.x) * (std::int64_t{p.y} - from.y) -
               (std::int64_t{to.y} - from.y) * (std::int64_t{p.x} - from.x);
    }

    ViewTriangle view_;
    std::int64_t min_x_ = 0;
    std::int64_t max_x_ = 0;
    std::int64_t min_y_ = 0;
    std::int64_t max_y_ = 0;
    bool small_ = false;
};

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

bool inside_view(const ViewTriangle& view, Point p) {
    return ViewTest(view).contains(p);
}

std::vector<VisibleBlock> cull_to_view(std::span<const VisibleBlock> blocks, const Pose& pose) {
    const Position at = integer_position(pose);
    const ViewTest view(view_triangle(pose));
    std::vector<VisibleBlock> kept;
    for (const VisibleBlock& block : blocks) {
        // The band test is the cheaper one; both must hold.
        if (within_height_band(at, block) && view.contains(Point{block.x, block.y})) {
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
