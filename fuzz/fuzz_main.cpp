// libFuzzer entry: the first byte selects a body reader (by its selector, or else by position)
// and the remaining bytes are the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_entry.hpp"

namespace trelvik::fuzz {
namespace {

std::vector<FuzzEntry>& entries() {
    static std::vector<FuzzEntry> registered;
    return registered;
}

}  // namespace

FuzzRegistration::FuzzRegistration(char selector, ReadBody read) {
    auto& all = entries();
    for (const FuzzEntry& entry : all)
        require(entry.selector != selector);
    all.push_back(FuzzEntry{selector, read});
    // Sorted so that the byte-to-reader map does not depend on the link order.
    std::sort(all.begin(), all.end(),
              [](const FuzzEntry& a, const FuzzEntry& b) { return a.selector < b.selector; });
}

}  // namespace trelvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trelvik::fuzz;
    const auto& all = entries();
    if (size == 0 || all.empty()) return 0;
    const char selector = static_cast<char>(data[0]);
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const FuzzEntry& e) { return e.selector == selector; });
    const FuzzEntry& entry = it != all.end() ? *it : all[data[0] % all.size()];
    entry.read(body);
    return 0;
}
