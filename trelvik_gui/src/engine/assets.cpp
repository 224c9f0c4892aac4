/*
 * Finds the asset folder by climbing from a starting directory to the root, trying the
 * executable's location before the current directory.
 */
#include "engine/assets.hpp"

#include <system_error>

#include "engine/executable_path.hpp"

namespace trelvik::client {

namespace fs = std::filesystem;

std::optional<fs::path> find_assets_upward(const fs::path& start) {
    std::error_code error;
    fs::path dir = fs::absolute(start, error);
    if (error) return std::nullopt;
    while (true) {
        const fs::path candidate = dir / "assets";
        // A failed check counts as not found, so the climb goes on. From /a/b it tries
        // /a/b/assets, /a/assets, then /assets.
        if (fs::is_directory(candidate, error)) return candidate;
        if (!dir.has_relative_path()) return std::nullopt;  // reached the root
        dir = dir.parent_path();
    }
}

std::optional<fs::path> find_asset_folder() {
    std::error_code error;
    if (const auto executable = executable_path()) {
        if (auto found = find_assets_upward(executable->parent_path())) return found;
    }
    const fs::path current = fs::current_path(error);
    if (!error) return find_assets_upward(current);
    return std::nullopt;
}

}  // namespace trelvik::client
