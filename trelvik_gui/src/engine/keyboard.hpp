// Which keys are held down. Key numbers are the window library's own, so the window hands its
// key events over unchanged.
#pragma once

#include <bitset>

namespace trelvik::client {

enum class Key : int {
    Space = 32,
    Right = 262,
    Left = 263,
    Down = 264,
    Up = 265,
    LeftShift = 340,
    RightShift = 344,
};

class Keyboard {
  public:
    static constexpr int kKeyCount = 512;

    bool pressed(Key key) const { return held_.test(static_cast<std::size_t>(key)); }
    void press(Key key) { set(static_cast<int>(key), true); }
    void release(Key key) { set(static_cast<int>(key), false); }

    // Key numbers outside the table (the window library reports unknown keys as -1) are ignored.
    void set(int key, bool down) {
        if (key < 0 || key >= kKeyCount) return;
        held_.set(static_cast<std::size_t>(key), down);
    }
    // A window that loses the focus never hears the releases, so nothing may stay held.
    void release_all() { held_.reset(); }

  private:
    std::bitset<kKeyCount> held_;
};

}  // namespace trelvik::client
