// Frame time: the step since the previous frame, which the movement and the redraw scale by.
#pragma once

#include <chrono>

namespace trelvik::client {

struct Time {
    std::chrono::nanoseconds delta{0};  // zero on the first frame
    std::chrono::nanoseconds elapsed{0};

    float delta_seconds() const { return std::chrono::duration<float>(delta).count(); }

    void advance(std::chrono::nanoseconds step) {
        delta = step;
        elapsed += step;
    }
};

}  // namespace trelvik::client
