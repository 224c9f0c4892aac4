// The plain values both programs exchange: effects, blocks and positions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "wire/json_writer.hpp"

namespace trelvik {

struct Effect {
    std::uint32_t id = 0;

    friend bool operator==(const Effect&, const Effect&) = default;
    friend auto operator<=>(const Effect&, const Effect&) = default;
};

// A set of effects kept as a small sorted vector: blocks rarely carry more than one effect, an
// empty set allocates nothing, and equality and the JSON form do not depend on insertion order.
class EffectSet {
  public:
    EffectSet() = default;
    EffectSet(std::initializer_list<Effect> effects) : EffectSet(std::vector<Effect>(effects)) {}

    // The set of the given effects in any order, duplicates allowed. Sorting once keeps a long
    // list in O(n log n), where inserting one by one would shift the vector for each effect.
    explicit EffectSet(std::vector<Effect> effects) : items_(std::move(effects)) {
        if (!std::is_sorted(items_.begin(), items_.end())) std::sort(items_.begin(), items_.end());
        items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
    }

    // Returns false when the effect was already present.
    bool insert(Effect effect) {
        auto it = std::lower_bound(items_.begin(), items_.end(), effect);
        if (it != items_.end() && *it == effect) return false;
        items_.insert(it, effect);
        return true;
    }
    bool contains(Effect effect) const {
        return std::binary_search(items_.begin(), items_.end(), effect);
    }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    friend bool operator==(const EffectSet&, const EffectSet&) = default;

  private:
    std::vector<Effect> items_;
};

struct Block {
    std::uint32_t id = 0;  // 0 is air
    EffectSet effects;

    // A copy of this block whose effect set also holds the effect.
    Block with_effect(std::uint32_t effect_id) const {
        Block copy = *this;
        copy.effects.insert(Effect{effect_id});
        return copy;
    }

    friend bool operator==(const Block&, const Block&) = default;
};

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    static constexpr Position make(std::int32_t x, std::int32_t y, std::int32_t z) {
        return Position{x, y, z};
    }

    friend bool operator==(const Position&, const Position&) = default;
};

// Out is a JsonWriter, or a JsonBurst given at least json_size_bound of the value.
template <class Out>
[[gnu::always_inline]] inline void write_json(Out& out, const Effect& effect) {
    out.raw("{\"id\":");
    out.integer(effect.id);
    out.raw('}');
}
constexpr std::size_t json_size_bound(const Effect&) {
    return json_length("{\"id\":") + kJsonDigitsBound<std::uint32_t> + 1;
}

template <class Out>
[[gnu::always_inline]] inline void write_json(Out& out, const Block& block) {
    out.raw("{\"id\":");
    out.integer(block.id);
    out.raw(",\"effects\":[");
    bool first = true;
    for (const Effect& effect : block.effects) {
        if (!first) out.raw(',');
        first = false;
        write_json(out, effect);
    }
    out.raw("]}");
}
inline std::size_t json_size_bound(const Block& block) {
    return json_length("{\"id\":") + kJsonDigitsBound<std::uint32_t> +
           json_length(",\"effects\":[") + block.effects.size() * (json_size_bound(Effect{}) + 1) +
           json_length("]}");
}

template <class Out>
[[gnu::always_inline]] inline void write_json(Out& out, const Position& position) {
    out.raw("{\"x\":");
    out.integer(position.x);
    out.raw(",\"y\":");
    out.integer(position.y);
    out.raw(",\"z\":");
    out.integer(position.z);
    out.raw('}');
}
constexpr std::size_t json_size_bound(const Position&) {
    return 3 * (json_length("{\"x\":") + kJsonDigitsBound<std::int32_t>)+1;
}

}  // namespace trelvik
