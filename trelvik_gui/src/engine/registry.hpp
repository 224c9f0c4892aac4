// The client's entity-component store: entities are numbers, each component type lives in its own
// densely packed store, and resources are single values looked up by type. Entities are never
// destroyed here, so a store's order is the order in which its components were added; the redraw
// relies on that for its pool order.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trelvik::client {

using Entity = std::uint32_t;

template <class T>
class ComponentStore {
  public:
    // Adds the component to the entity, or replaces the one it has.
    void insert(Entity entity, T value) {
        if (entity >= slot_of_.size()) slot_of_.resize(static_cast<std::size_t>(entity) + 1, kNone);
        std::uint32_t& slot = slot_of_[entity];
        if (slot != kNone) {
            values_[slot] = std::move(value);
            return;
        }
        slot = static_cast<std::uint32_t>(values_.size());
        entities_.push_back(entity);
        values_.push_back(std::move(value));
    }

    T* find(Entity entity) {
        if (entity >= slot_of_.size() || slot_of_[entity] == kNone) return nullptr;
        return &values_[slot_of_[entity]];
    }
    const T* find(Entity entity) const {
        if (entity >= slot_of_.size() || slot_of_[entity] == kNone) return nullptr;
        return &values_[slot_of_[entity]];
    }
    bool contains(Entity entity) const { return find(entity) != nullptr; }

    std::size_t size() const { return values_.size(); }
    // The entities holding this component, in the order the components were added.
    std::span<const Entity> entities() const { return entities_; }
    std::span<T> values() { return values_; }
    std::span<const T> values() const { return values_; }

  private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    std::vector<std::uint32_t> slot_of_;  // per entity: index into values_, or kNone
    std::vector<Entity> entities_;
    std::vector<T> values_;
};

class Registry {
  public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    Registry(Registry&&) = default;
    Registry& operator=(Registry&&) = default;

    Entity spawn() { return next_entity_++; }

    template <class... Components>
    Entity spawn_with(Components... components) {
        const Entity entity = spawn();
        (insert(entity, std::move(components)), ...);
        return entity;
    }

    // How many entities were ever spawned.
    std::size_t entity_count() const { return next_entity_; }

    template <class T>
    void insert(Entity entity, T value) {
        store<T>().insert(entity, std::move(value));
    }

    template <class T>
    T* get(Entity entity) {
        ComponentStore<T>* found = find_store<T>();
        return found ? found->find(entity) : nullptr;
    }

    // The store of a component type, created empty on first use.
    template <class T>
    ComponentStore<T>& store() {
        std::shared_ptr<void>& slot = stores_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<ComponentStore<T>>();
        return *static_cast<ComponentStore<T>*>(slot.get());
    }

    template <class T>
    ComponentStore<T>* find_store() {
        auto it = stores_.find(std::type_index(typeid(T)));
        return it == stores_.end() ? nullptr : static_cast<ComponentStore<T>*>(it->second.get());
    }

    // Calls f(entity, first, rest...) for every entity holding all the named components, in the
    // order of the first component's store.
    template <class First, class... Rest, class F>
    void each(F&& f) {
        ComponentStore<First>* first = find_store<First>();
        if (!first) return;
        std::tuple<ComponentStore<Rest>*...> rest{find_store<Rest>()...};
        if constexpr (sizeof...(Rest) > 0) {
            if (!std::apply([](auto*... stores) { return (... && (stores != nullptr)); }, rest)) {
                return;
            }
        }
        const std::span<const Entity> entities = first->entities();
        for (std::size_t i = 0; i < entities.size(); ++i) {
            const Entity entity = entities[i];
            std::tuple<Rest*...> found{std::get<ComponentStore<Rest>*>(rest)->find(entity)...};
            if constexpr (sizeof...(Rest) > 0) {
                if (!std::apply([](auto*... items) { return (... && (items != nullptr)); },
                                found)) {
                    continue;
                }
            }
            std::apply([&](auto*... items) { f(entity, first->values()[i], *items...); }, found);
        }
    }

    template <class T>
    T& insert_resource(T value) {
        auto made = std::make_shared<T>(std::move(value));
        T& result = *made;
        resources_[std::type_index(typeid(T))] = std::move(made);
        return result;
    }

    // A resource that must exist; asking for a missing one is a wiring fault of the program.
    template <class T>
    T& resource() {
        T* found = find_resource<T>();
        if (!found) {
            throw std::logic_error(std::string("missing engine resource ") + typeid(T).name());
        }
        return *found;
    }

    template <class T>
    T* find_resource() {
        auto it = resources_.find(std::type_index(typeid(T)));
        return it == resources_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

  private:
    // Type-erased owners: each keeps the deleter of the type it was made with.
    std::unordered_map<std::type_index, std::shared_ptr<void>> stores_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> resources_;
    Entity next_entity_ = 0;
};

}  // namespace trelvik::client
