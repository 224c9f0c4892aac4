// Finding the configuration folder: the first directory from the current one up to the root
// that holds an entry named exactly "conf".
#pragma once

#include <filesystem>
#include <string_view>

namespace trelvik {

// The path conf/<name> in the folder the upward search finds; whether the file exists is not
// tested. Throws ConfigError: "Unable to find conf file <name>", the system's error when a
// directory cannot be listed, or "Unable to read a directory entry: " and the system's error.
std::filesystem::path find_conf_file(std::string_view name);

}  // namespace trelvik
