// The program's one window with its OpenGL 3.3 core context.
#pragma once

#include <string>

#include "engine/keyboard.hpp"

struct GLFWwindow;

namespace trelvik::client {

struct WindowSettings {
    int width = 1280;
    int height = 720;
    std::string title = "Trelvik";
    bool vsync = true;
};

class Window {
  public:
    // Throws std::runtime_error when no window can be opened (no display, no OpenGL 3.3).
    explicit Window(const WindowSettings& settings);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Key events of later poll_events calls go to this keyboard.
    void attach_keyboard(Keyboard* keyboard);
    void poll_events();
    bool should_close() const;
    void swap_buffers();
    // The drawable size in pixels.
    int framebuffer_width() const;
    int framebuffer_height() const;

  private:
    GLFWwindow* window_ = nullptr;
    Keyboard* keyboard_ = nullptr;

    static void on_key(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void on_focus(GLFWwindow* window, int focused);
};

}  // namespace trelvik::client
