#include "http/app.hpp"

namespace trelvik::http {

const Route* App::match(Method method, std::string_view path) const {
    for (const Route& route : routes_) {
        if (route.method == method && route.path == path) return &route;
    }
    return nullptr;
}

std::string_view target_path(std::string_view target) {
    target = target.substr(0, target.find('?'));
    if (target.starts_with('/')) return target;
    // The absolute form, as sent to a proxy: the scheme and authority come before the path, and
    // an empty path is the root.
    const std::size_t authority = target.find("://");
    if (authority == std::string_view::npos) return target;
    const std::size_t path = target.find('/', authority + 3);
    return path == std::string_view::npos ? std::string_view("/") : target.substr(path);
}

}  // namespace trelvik::http
