#include "http/app.hpp"

namespace trelvik::http {

const Route* App::match(Method method, std::string_view path) const {
    for (const Route& route : routes_) {
        if (route.method == method && route.path == path) return &route;
    }
    return nullptr;
}

std::string_view target_path(std::string_view target) {
    return target.substr(0, target.find('?'));
}

}  // namespace trelvik::http
