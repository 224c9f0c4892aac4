// The process's limit on open files, which bounds how many connections it can hold.
#pragma once

#include <cstddef>

namespace trelvik {

// Raises the soft limit on open files to the hard limit and returns the limit now in force, or 0
// when the system does not say.
std::size_t raise_file_limit();

}  // namespace trelvik
