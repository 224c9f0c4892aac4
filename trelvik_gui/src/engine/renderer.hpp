// Draws a registry's boxes with OpenGL 3.3: one camera, one point light with a shadow cube map,
// materials with a base colour or a texture, and the clear colour behind them. Needs the
// window's context to be current for its whole life.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/registry.hpp"

namespace trelvik::client {

enum class ImageFilter { Linear, Nearest };

struct RenderSettings {
    ImageFilter image_filter = ImageFilter::Linear;
    int shadow_map_size = 1024;
};

struct RenderStats {
    std::uint64_t frames = 0;
    std::uint64_t geometry_rebuilds = 0;
    std::uint64_t shadow_renders = 0;
    std::uint32_t faces = 0;        // faces in the vertex buffers
    std::uint32_t faces_drawn = 0;  // faces sent to the colour pass in the last frame
};

class Renderer {
  public:
    explicit Renderer(RenderSettings settings);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Draws one frame into the current framebuffer of the given size in pixels.
    void render(Registry& registry, int width, int height);
    const RenderStats& stats() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trelvik::client
