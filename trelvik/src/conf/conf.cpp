#include "conf/conf.hpp"

#include <system_error>

#include "conf/once_value.hpp"

namespace trelvik {

namespace fs = std::filesystem;

std::filesystem::path find_conf_file(std::string_view name) {
    const fs::path conf_name("conf");  // in the characters of the system's paths
    std::error_code error;
    fs::path directory = fs::current_path(error);
    if (error) throw ConfigError(error.message());

    // Only the entry names are compared, byte for byte: a plain file named conf ends the search
    // as well, and Conf or CONF never match, even on a file system that ignores case.
    for (;;) {
        fs::directory_iterator entry(directory, error);
        if (error) throw ConfigError(error.message());
        for (; entry != fs::directory_iterator(); entry.increment(error)) {
            if (error) break;
            if (entry->path().filename().native() == conf_name.native()) return entry->path() / name;
        }
        if (error) throw ConfigError("Unable to read a directory entry: " + error.message());

        fs::path parent = directory.parent_path();
        if (parent == directory || parent.empty()) break;
        directory = std::move(parent);
    }
    throw ConfigError("Unable to find conf file " + std::string(name));
}

}  // namespace trelvik
