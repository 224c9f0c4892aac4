// The body readers the fuzz target drives. Each source file registers its readers with a
// selector byte; an input's first byte picks the reader and the rest is the body.
#pragma once

#include <cstdlib>
#include <string_view>

#include "wire/json_reader.hpp"

namespace trelvik::fuzz {

using ReadBody = void (*)(std::string_view body);

struct FuzzEntry {
    char selector;
    ReadBody read;
};

// Registers a reader at start-up; a second reader with the same selector is a mistake.
struct FuzzRegistration {
    FuzzRegistration(char selector, ReadBody read);
};

// A condition the readers promise for every input; breaking it stops the run like a crash.
inline void require(bool condition) {
    if (!condition) std::abort();
}

// The error point of a failed read lies inside the body.
inline void require_sound_error(std::string_view body, const ReadError& error) {
    require(!error.message.empty());
    require(error.line >= 1 && error.line <= body.size() + 1);
    require(error.column <= body.size());
}

}  // namespace trelvik::fuzz
