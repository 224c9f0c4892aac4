/*
 * Asks the system for the program's own path, with one implementation for Windows and one that
 * reads the /proc link; failure gives an empty result.
 */
#include "engine/executable_path.hpp"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace trelvik::client {

#ifdef _WIN32

std::optional<std::filesystem::path> executable_path() {
    // The call cuts the name short without failing when the buffer is too small.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(),
                                                  static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A cut name reports the whole buffer size, so only a smaller length proves it fitted.
        // Otherwise the buffer doubles, 260 to 520 and so on.
        if (length < buffer.size()) return std::filesystem::path(buffer.data());
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

#else

std::optional<std::filesystem::path> executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

#endif

}  // namespace trelvik::client
