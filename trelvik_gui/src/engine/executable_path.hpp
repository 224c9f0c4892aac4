// Where the running program's file is, asked of the operating system.
#pragma once

#include <filesystem>
#include <optional>

namespace trelvik::client {

// The full path of the running executable, or nothing when the system does not say.
std::optional<std::filesystem::path> executable_path();

}  // namespace trelvik::client
