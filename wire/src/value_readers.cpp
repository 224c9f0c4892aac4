/*
 * Reads Effect, Block and Position from a JsonReader. Each overload resets its output, so nothing
 * from an earlier value remains, then has read_record call back with the index of the field to
 * read, counted in the order of the name table. A block's effects go through the Effect overload,
 * one call per list element.
 */
#include "wire/value_readers.hpp"

#include <utility>
#include <vector>

namespace trelvik {

namespace {

constexpr std::string_view kEffectFields[] = {"id"};
constexpr RecordShape kEffectShape{"struct Effect", "struct Effect with 1 element", kEffectFields};

constexpr std::string_view kBlockFields[] = {"id", "effects"};
constexpr RecordShape kBlockShape{"struct Block", "struct Block with 2 elements", kBlockFields};

constexpr std::string_view kPositionFields[] = {"x", "y", "z"};
constexpr RecordShape kPositionShape{"struct Position", "struct Position with 3 elements",
                                     kPositionFields};

}  // namespace

void deserialize(JsonReader& in, Effect& out) {
    out = Effect{};
    read_record(in, kEffectShape, [&](JsonReader& r, std::size_t) { out.id = r.read_u32(); });
}

void deserialize(JsonReader& in, Block& out) {
    out = Block{};
    read_record(in, kBlockShape, [&](JsonReader& r, std::size_t field) {
        if (field == 0) {
            out.id = r.read_u32();
            return;
        }
        // The elements are gathered here and passed to EffectSet in one step, after read_sequence
        // has returned.
        std::vector<Effect> effects;
        read_sequence(r, [&](JsonReader& e) {
            Effect effect;
            deserialize(e, effect);
            effects.push_back(effect);
        });
        out.effects = EffectSet(std::move(effects));
    });
}

void deserialize(JsonReader& in, Position& out) {
    out = Position{};
    read_record(in, kPositionShape, [&](JsonReader& r, std::size_t field) {
        // The three coordinates share one type, so the value is read before the index picks its
        // target.
        const std::int32_t value = r.read_i32();
        if (field == 0)
            out.x = value;
        else if (field == 1)
            out.y = value;
        else
            out.z = value;
    });
}

}  // namespace trelvik
