#include <absl/random/random.h>

#include "block/behaviours.hpp"

namespace trelvik {

absl::BitGenRef thread_random() {
    // One generator per pool thread: draws need no lock, and absl seeds each from the operating
    // system's entropy.
    thread_local absl::BitGen generator;
    return generator;
}

}  // namespace trelvik
