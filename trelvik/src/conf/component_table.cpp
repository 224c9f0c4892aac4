#include "conf/component_table.hpp"

#include <new>
#include <stdexcept>
#include <string>

#include "conf/once_value.hpp"
#include "platform/physical_memory.hpp"

namespace trelvik {

namespace {

// Total physical memory, or the largest value when the system does not say.
std::uint64_t physical_memory_bytes() {
    const std::uint64_t bytes = platform::physical_memory_bytes();
    return bytes == 0 ? UINT64_MAX : bytes;
}

[[noreturn]] void refuse(std::uint64_t entries, std::uint64_t bytes, std::string_view kind) {
    throw ConfigError("Not enough memory for the " + std::string(kind) +
                      " component table: ids up to " + std::to_string(entries - 1) + " need " +
                      std::to_string(entries) + " entries (" + std::to_string(bytes) + " bytes)");
}

}  // namespace

ComponentTable make_component_table(std::uint64_t entries, std::string_view kind) {
    const std::uint64_t bytes = entries * sizeof(ComponentTable::value_type);
    // Filling the table touches every page, and where the system promises memory it does not
    // have that ends the process outright; so a table larger than all of memory is not tried.
    if (bytes > physical_memory_bytes()) refuse(entries, bytes, kind);
    try {
        return ComponentTable(static_cast<std::size_t>(entries));
    } catch (const std::bad_alloc&) {
        refuse(entries, bytes, kind);
    } catch (const std::length_error&) {
        refuse(entries, bytes, kind);
    }
}

}  // namespace trelvik
