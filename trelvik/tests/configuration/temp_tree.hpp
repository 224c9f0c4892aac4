// A throw-away directory tree for the configuration tests, entered as the current directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace trelvik::testing {

class TempTree {
  public:
    TempTree() : previous_(std::filesystem::current_path()) {
        // A fresh name: create_directory reports false for a folder that already exists.
        std::random_device random;
        for (int attempt = 0;; ++attempt) {
            const auto path = std::filesystem::temp_directory_path() /
                              ("trelvik-conf-" + std::to_string(random()));
            if (std::filesystem::create_directory(path)) {
                root_ = std::filesystem::canonical(path);
                break;
            }
            if (attempt == 100) throw std::runtime_error("cannot create a temporary folder");
        }
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& root() const { return root_; }

    // Writes `bytes` to root/relative, creating the folders on the way.
    void write(std::string_view relative, std::string_view bytes) const {
        auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }

    void make_folder(std::string_view relative) const {
        std::filesystem::create_directories(root_ / relative);
    }

    // Makes root/relative the current directory, creating it when needed.
    void enter(std::string_view relative = "") const {
        make_folder(relative);
        std::filesystem::current_path(root_ / relative);
    }

    // True when a folder above the tree holds an entry named conf, which would end a search
    // before it reaches the root.
    bool conf_above() const {
        for (auto dir = root_.parent_path();; dir = dir.parent_path()) {
            if (std::filesystem::exists(std::filesystem::symlink_status(dir / "conf"))) return true;
            if (dir == dir.parent_path()) return false;
        }
    }

  private:
    std::filesystem::path previous_;
    std::filesystem::path root_;
};

}  // namespace trelvik::testing
