// How much physical memory the machine has, asked of the operating system.
#pragma once

#include <cstdint>

namespace trelvik::platform {

// Total physical memory in bytes, or 0 when the system does not say.
std::uint64_t physical_memory_bytes();

}  // namespace trelvik::platform
