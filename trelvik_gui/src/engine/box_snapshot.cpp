/*
 * Keeps a flat copy of what each entity with a mesh would draw, and compares it with the live
 * components to detect changes. refresh() rewrites the copy and reports any difference;
 * instances() then turns that copy, not the registry, into boxes, so it reflects the last refresh.
 */
#include "engine/box_snapshot.hpp"

#include <unordered_map>

namespace trelvik::client {

bool BoxSnapshot::refresh(Registry& registry) {
    ComponentStore<MeshHandle>* meshes = registry.find_store<MeshHandle>();
    if (!meshes) {
        // Losing the last mesh store counts as a change only if there were entries before.
        const bool changed = !entries_.empty();
        entries_.clear();
        return changed;
    }
    ComponentStore<Transform>& transforms = registry.store<Transform>();
    ComponentStore<MaterialHandle>& materials = registry.store<MaterialHandle>();
    ComponentStore<Visibility>& visibilities = registry.store<Visibility>();

    const std::span<const Entity> entities = meshes->entities();
    const std::span<const MeshHandle> mesh_values = meshes->values();
    // Entries are matched by position, so a different count is a change in itself, and so is a
    // reordering of differing entries.
    bool changed = entries_.size() != entities.size();
    entries_.resize(entities.size());
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const Entity entity = entities[i];
        const Transform* transform = transforms.find(entity);
        const MaterialHandle* material = materials.find(entity);
        const Visibility* visibility = visibilities.find(entity);
        const Mesh* mesh = mesh_values[i].mesh.get();

        Entry entry;
        entry.drawn = transform && material && material->material && mesh &&
                      (!visibility || *visibility == Visibility::Visible);
        if (entry.drawn) {
            entry.translation = transform->translation;
            entry.rotation = transform->rotation;
            entry.scale = transform->scale;
            entry.half_extents = mesh->half_extents;
            // Only the address is kept and compared, so editing a material in place does not count
            // as a change here.
            entry.material = material->material.get();
        }
        // A hidden entry keeps only its flag, so changes behind it compare equal.
        if (!changed && !(entry == entries_[i])) changed = true;
        // Stored even once a change is known, since the next refresh compares against the complete
        // copy.
        entries_[i] = entry;
    }
    return changed;
}

std::vector<BoxInstance> BoxSnapshot::instances(std::span<const MaterialRef> materials) const {
    std::unordered_map<const Material*, std::uint32_t> slot_of;
    for (std::size_t i = 0; i < materials.size(); ++i) {
        // emplace keeps the first index if a material is listed twice.
        slot_of.emplace(materials[i].get(), static_cast<std::uint32_t>(i));
    }
    std::vector<BoxInstance> result;
    result.reserve(entries_.size());
    const Material* last_material = nullptr;
    std::uint32_t last_slot = 0;
    for (const Entry& entry : entries_) {
        if (!entry.drawn) continue;
        // Runs of boxes with one material cost a single lookup. A material not found leaves the
        // remembered pair untouched, so pointer and slot still match.
        if (entry.material != last_material) {
            auto it = slot_of.find(entry.material);
            if (it == slot_of.end()) continue;
            last_material = entry.material;
            last_slot = it->second;
        }
        result.push_back(BoxInstance{entry.translation, entry.rotation,
                                     entry.half_extents * entry.scale, last_slot});
    }
    return result;
}

}  // namespace trelvik::client
