// How much memory the server may actually use; the budgets for client traffic follow from it
// (http/limits.hpp), so that clients cannot drive the process into running out of memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelvik::platform {

// The limit on this process's address space, or 0 when there is none. Windows has none a
// process can ask for this way.
std::uint64_t address_space_limit_bytes();

// The smaller of physical memory and the address-space limit; 0 when neither is known.
std::uint64_t usable_memory_bytes();

}  // namespace trelvik::platform
