// How much memory the server may actually use, and the budgets for client traffic that follow
// from it, so that clients cannot drive the process into running out of memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelvik::platform {

// The limit on this process's address space, or 0 when there is none. Windows has none a
// process can ask for this way.
std::uint64_t address_space_limit_bytes();

// The smaller of physical memory and the address-space limit; 0 when neither is known.
std::uint64_t usable_memory_bytes();

struct MemoryBudgets {
    std::size_t reply_bytes;   // reply bodies held at once
    std::size_t upload_bytes;  // decoded compressed request bodies being read at once
};

// The budgets for a process that may use `usable` bytes (0: unknown): the fixed figures that
// suit a machine with memory to spare, or where memory is short a share of it small enough that
// the world, its caches and the allocator's own overhead keep the rest. Never below what one
// reply of the largest kind or one upload needs.
MemoryBudgets memory_budgets(std::uint64_t usable);

}  // namespace trelvik::platform
