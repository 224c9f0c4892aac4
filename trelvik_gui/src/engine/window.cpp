/*
 * Owns the GLFW library's lifetime together with one window and its OpenGL context, and passes key
 * input on to an attached keyboard. The constructor starts GLFW, creates the window and makes its
 * context current on the calling thread; the destructor undoes this in reverse. Input flows only
 * during event polling, when GLFW calls the static callbacks, which find their object through the
 * window's user pointer.
 */
#include "engine/window.hpp"

#include <stdexcept>

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace trelvik::client {

// on_key forwards GLFW codes unchanged, so each Key value must equal its GLFW constant or pressed
// would look up a different key than the one set.
static_assert(static_cast<int>(Key::Space) == GLFW_KEY_SPACE);
static_assert(static_cast<int>(Key::Right) == GLFW_KEY_RIGHT);
static_assert(static_cast<int>(Key::Left) == GLFW_KEY_LEFT);
static_assert(static_cast<int>(Key::Down) == GLFW_KEY_DOWN);
static_assert(static_cast<int>(Key::Up) == GLFW_KEY_UP);
static_assert(static_cast<int>(Key::LeftShift) == GLFW_KEY_LEFT_SHIFT);
static_assert(static_cast<int>(Key::RightShift) == GLFW_KEY_RIGHT_SHIFT);
// Keeps even the highest GLFW key code below the keyboard's key count.
static_assert(GLFW_KEY_LAST < Keyboard::kKeyCount);

namespace {

std::string last_glfw_error() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "unknown error";
}

}  // namespace

Window::Window(const WindowSettings& settings) {
    if (!glfwInit())
        throw std::runtime_error("cannot start the window system: " + last_glfw_error());
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    window_ =
        glfwCreateWindow(settings.width, settings.height, settings.title.c_str(), nullptr, nullptr);
    if (!window_) {
        // Copied before glfwTerminate, because the description GLFW hands out is only valid until
        // the library terminates.
        const std::string reason = last_glfw_error();
        // A constructor that throws gets no destructor call, so GLFW has to be shut down here.
        glfwTerminate();
        throw std::runtime_error("cannot open a window with OpenGL 3.3: " + reason);
    }
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(settings.vsync ? 1 : 0);
    // The callbacks receive only the GLFW handle; this pointer leads them back to the object,
    // which therefore has to stay at one address.
    glfwSetWindowUserPointer(window_, this);
    glfwSetKeyCallback(window_, &Window::on_key);
    glfwSetWindowFocusCallback(window_, &Window::on_focus);
}

Window::~Window() {
    glfwDestroyWindow(window_);
    glfwTerminate();
}

void Window::attach_keyboard(Keyboard* keyboard) {
    keyboard_ = keyboard;
}

void Window::poll_events() {
    glfwPollEvents();
}

bool Window::should_close() const {
    return glfwWindowShouldClose(window_);
}

void Window::swap_buffers() {
    glfwSwapBuffers(window_);
}

int Window::framebuffer_width() const {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    return width;
}

int Window::framebuffer_height() const {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    return height;
}

void Window::on_key(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/) {
    auto* self = static_cast<Window*>(glfwGetWindowUserPointer(window));
    if (!self || !self->keyboard_) return;
    // GLFW_REPEAT matches neither test, since a repeating key is already recorded as held.
    if (action == GLFW_PRESS) self->keyboard_->set(key, true);
    if (action == GLFW_RELEASE) self->keyboard_->set(key, false);
}

void Window::on_focus(GLFWwindow* window, int focused) {
    auto* self = static_cast<Window*>(glfwGetWindowUserPointer(window));
    // Only a loss of focus passes this check; it then releases all keys so that none stays held
    // while the window is inactive.
    if (!self || !self->keyboard_ || focused) return;
    self->keyboard_->release_all();
}

}  // namespace trelvik::client
