// Stores of shared assets. Handles are reference-counted pointers, so an entity holding a
// material shares it with every other holder, and the store keeps each asset for the program's
// life (nothing here unloads).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/scene.hpp"

namespace trelvik::client {

template <class T>
class Assets {
  public:
    std::shared_ptr<T> add(T value) {
        items_.push_back(std::make_shared<T>(std::move(value)));
        return items_.back();
    }
    std::size_t size() const { return items_.size(); }
    std::span<const std::shared_ptr<T>> all() const { return items_; }

  private:
    std::vector<std::shared_ptr<T>> items_;
};

// Hands out images by file name at once; the renderer reads the file from the asset folder when it
// first draws with it, so asking never waits and never fails.
class AssetServer {
  public:
    explicit AssetServer(std::optional<std::filesystem::path> folder = std::nullopt)
        : folder_(std::move(folder)) {}

    std::shared_ptr<Image> load(std::string_view name) {
        images_.push_back(std::make_shared<Image>(Image{std::string(name)}));
        return images_.back();
    }

    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    std::span<const std::shared_ptr<Image>> requested() const { return images_; }

  private:
    std::optional<std::filesystem::path> folder_;
    std::vector<std::shared_ptr<Image>> images_;
};

// The first directory named "assets" from `start` upward to the root.
std::optional<std::filesystem::path> find_assets_upward(const std::filesystem::path& start);

// The asset folder of the running program: looked for from the executable's directory upward,
// then from the current directory upward.
std::optional<std::filesystem::path> find_asset_folder();

}  // namespace trelvik::client
