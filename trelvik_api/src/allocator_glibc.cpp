#include "allocator.hpp"

#include <malloc.h>

namespace trelvik {

void return_large_blocks_to_system() {
    // A fixed threshold also turns off glibc's raising of it.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace trelvik
