/*
 * Each frame goes through the same steps: refresh the geometry, redraw the shadow map, clear, then
 * draw the colour pass. Box faces from the snapshot and batcher share one vertex buffer, and both
 * passes draw it through one index buffer with four vertices and six indices per face. The
 * geometry is kept between frames until the boxes or the number of materials change; the shadow
 * cube map is redrawn after such a rebuild or when the light's place or range differs. Impl holds
 * the GL objects and this cached state.
 */
#include "engine/renderer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/assets.hpp"
#include "engine/box_batch.hpp"
#include "engine/box_snapshot.hpp"
#include "engine/image_file.hpp"
#include "engine/scene.hpp"
#include "engine/shaders.hpp"

namespace trelvik::client {

namespace {

// Light power in lumens becomes candela (divided by 4 pi), then a value on the screen's scale: a
// surface lit face-on from 90 units by the scene's 360000-lumen light comes out near full
// brightness, and the flat ambient term keeps faces away from the light readable.
constexpr float kExposure = 0.3f;
// Multiplied with the linear base colour, so a white face out of the light has 0.22, which the
// shader's sRGB encoding turns into about 0.51 on screen.
const glm::vec3 kAmbient(0.22f);
// Used both for the shadow projection and for u_shadow_near. The shader recomputes the stored
// depth from it, so the two must agree. It is the near plane and the light's range the far one, so
// a range has to be larger than this.
constexpr float kShadowNear = 0.1f;

// Returns a shader the caller must delete, or throws with the driver's log after deleting it.
GLuint compile_shader(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // The reported length includes the closing null and is 0 when there is no log; the string
        // then still gets one character, so it is never empty.
        std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        glDeleteShader(shader);
        throw std::runtime_error("shader does not compile: " + log);
    }
    return shader;
}

// Returns a linked program owned by the caller. The vertex inputs need no binding before the link,
// because the shaders fix their locations with layout qualifiers.
GLuint link_program(const char* vertex_source, const char* fragment_source) {
    const GLuint vertex = compile_shader(GL_VERTEX_SHADER, vertex_source);
    const GLuint fragment = compile_shader(GL_FRAGMENT_SHADER, fragment_source);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Attached shaders are only marked for deletion here; GL frees them together with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        glGetProgramInfoLog(program, length, nullptr, log.data());
        glDeleteProgram(program);
        throw std::runtime_error("shader program does not link: " + log);
    }
    return program;
}

// The constructor fills this by position, so a new uniform must go into the same place here and in
// that list. A name the linked program does not use gives -1, which the glUniform calls silently
// ignore.
struct ColourUniforms {
    GLint view_projection, base_colour, has_texture, texture, ambient, has_light, light_position,
        light_colour, light_scale, light_range, shadows, shadow_map, shadow_near, shadow_far,
        shadow_texel, normal_bias, depth_bias;
};

// The light values the shadow map depends on. Colour and intensity are left out because they do
// not alter depths, so changing them causes no redraw. The comparison is exact: the smallest move
// of the light counts as a change.
struct LightState {
    glm::vec3 position{0.0f};
    float range = 0.0f;
    bool shadows = false;

    friend bool operator==(const LightState&, const LightState&) = default;
};

struct FoundLight {
    PointLight light;
    glm::vec3 position;
};

// Converts a run of faces to a run of indices: with first = 10 and count = 3 it draws 18 indices
// from byte offset 10 * 6 * 4 = 240. The caller must have bound the vertex array, which supplies
// the index buffer.
void draw_faces(FaceGroup faces) {
    if (faces.count == 0) return;
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(faces.count * 6), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(static_cast<std::uintptr_t>(faces.first) * 6 *
                                                 sizeof(std::uint32_t)));
}

struct TextureSlot {
    GLuint id = 0;  // 0: not loaded, or the file could not be read
    bool tried = false;
};

// The six faces of a cube map in GL's face order, each with the up vector GL's face layout needs.
const glm::vec3 kCubeDirections[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                      {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
// Paired by index with kCubeDirections. Each up is at right angles to its direction, as lookAt
// needs; looking along +y or -y therefore takes a z axis.
const glm::vec3 kCubeUps[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1},
                               {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};

}  // namespace

struct Renderer::Impl {
    // The shadow texture is allocated once from shadow_map_size, while the viewport and the texel
    // size read it again later, so it must not change after construction.
    RenderSettings settings;
    RenderStats stats;

    GLuint colour_program = 0;
    GLuint shadow_program = 0;
    ColourUniforms colour{};
    GLint shadow_view_projection = -1;

    GLuint vao = 0;
    GLuint vertex_buffer = 0;
    GLuint index_buffer = 0;
    std::uint32_t index_capacity_faces = 0;

    GLuint shadow_texture = 0;
    GLuint shadow_framebuffer = 0;
    // Set by a geometry rebuild and cleared only once the map is redrawn, so changes made while
    // the light casts no shadows are caught up when it does again.
    bool shadow_dirty = true;
    std::optional<LightState> last_light;

    BoxSnapshot snapshot;
    BoxBatcher batcher;
    const BoxBatch* batch_ = nullptr;  // the last build; empty until the first
    // Lets batch() be called before the first build.
    BoxBatch no_boxes;

    const BoxBatch& batch() const { return batch_ ? *batch_ : no_boxes; }
    std::vector<MaterialRef> materials;  // the material list the batch's slots refer to
    // Keyed by the Image's address, not its name: two Image objects naming the same file are
    // loaded separately.
    std::unordered_map<const Image*, TextureSlot> textures;

    explicit Impl(RenderSettings chosen);
    ~Impl();

    void rebuild_geometry(Registry& registry);
    void ensure_indices(std::uint32_t faces);
    GLuint texture_for(const Image& image, Registry& registry);
    void render_shadow_map(const LightState& light);
    void draw_colour_pass(Registry& registry, const glm::mat4& view_projection, glm::vec3 eye,
                          const std::optional<FoundLight>& light);
};

Renderer::Impl::Impl(RenderSettings chosen) : settings(chosen) {
    colour_program = link_program(shaders::kColourVertex, shaders::kColourFragment);
    shadow_program = link_program(shaders::kShadowVertex, shaders::kShadowFragment);
    const auto at = [&](const char* name) { return glGetUniformLocation(colour_program, name); };
    // The order must follow the fields of ColourUniforms exactly; all are GLint, so the compiler
    // cannot notice a swap.
    colour = ColourUniforms{at("u_view_projection"), at("u_base_colour"),  at("u_has_texture"),
                            at("u_texture"),         at("u_ambient"),      at("u_has_light"),
                            at("u_light_position"),  at("u_light_colour"), at("u_light_scale"),
                            at("u_light_range"),     at("u_shadows"),      at("u_shadow_map"),
                            at("u_shadow_near"),     at("u_shadow_far"),   at("u_shadow_texel"),
                            at("u_normal_bias"),     at("u_depth_bias")};
    shadow_view_projection = glGetUniformLocation(shadow_program, "u_view_projection");

    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vertex_buffer);
    glGenBuffers(1, &index_buffer);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    // The vertex array records this binding and, through the pointer calls below, the vertex
    // buffer. Refilling the same buffers later therefore needs no new attribute setup.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(FaceVertex),
                          reinterpret_cast<const void*>(offsetof(FaceVertex, position)));
    glEnableVertexAttribArray(1);
    // Normals are signed bytes scaled to the range -1 to 1, so 127 arrives in the shader as 1.0.
    glVertexAttribPointer(1, 3, GL_BYTE, GL_TRUE, sizeof(FaceVertex),
                          reinterpret_cast<const void*>(offsetof(FaceVertex, normal)));
    glBindVertexArray(0);

    const int size = settings.shadow_map_size;
    glGenTextures(1, &shadow_texture);
    glBindTexture(GL_TEXTURE_CUBE_MAP, shadow_texture);
    for (int face = 0; face < 6; ++face) {
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_DEPTH_COMPONENT24, size, size, 0,
                     GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    // Needed by the shader's samplerCubeShadow: a lookup returns the result of comparing the
    // reference depth with the stored one, and less or equal means lit.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &shadow_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, shadow_framebuffer);
    // One face is enough for the completeness check, since all six have the same size and format;
    // render_shadow_map attaches each in turn.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_CUBE_MAP_POSITIVE_X,
                           shadow_texture, 0);
    // There is no colour attachment, and OpenGL 3.3 calls a framebuffer incomplete if its draw or
    // read buffer names a missing one. The setting stays with the framebuffer object.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        throw std::runtime_error("the shadow map cannot be rendered to on this OpenGL driver");
    }
}

Renderer::Impl::~Impl() {
    for (auto& [image, slot] : textures) {
        if (slot.id) glDeleteTextures(1, &slot.id);
    }
    glDeleteFramebuffers(1, &shadow_framebuffer);
    glDeleteTextures(1, &shadow_texture);
    glDeleteBuffers(1, &index_buffer);
    glDeleteBuffers(1, &vertex_buffer);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(shadow_program);
    glDeleteProgram(colour_program);
}

// The index pattern is the same for any geometry, so the buffer is refilled only to grow, by
// doubling from 4096: 5000 faces give a capacity of 8192. Face 1 uses vertices 4 to 7 and gets the
// indices 4, 5, 6, 4, 6, 7.
void Renderer::Impl::ensure_indices(std::uint32_t faces) {
    if (faces <= index_capacity_faces) return;
    std::uint32_t capacity = index_capacity_faces ? index_capacity_faces : 4096;
    while (capacity < faces)
        capacity *= 2;
    std::vector<std::uint32_t> indices;
    indices.reserve(static_cast<std::size_t>(capacity) * 6);
    for (std::uint32_t face = 0; face < capacity; ++face) {
        const std::uint32_t v = face * 4;
        indices.insert(indices.end(), {v, v + 1, v + 2, v, v + 2, v + 3});
    }
    // The element buffer binding belongs to the vertex array, so this bind selects index_buffer as
    // the upload's target.
    glBindVertexArray(vao);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindVertexArray(0);
    index_capacity_faces = capacity;
}

void Renderer::Impl::rebuild_geometry(Registry& registry) {
    // The batch's groups are numbered by position in this list, so both are renewed together.
    // Without a material store the list is empty, matching the count of 0 that render() compares
    // with.
    materials.clear();
    if (auto* store = registry.find_resource<Assets<Material>>()) {
        materials.assign(store->all().begin(), store->all().end());
    }
    const std::vector<BoxInstance> boxes = snapshot.instances(materials);
    batch_ = &batcher.build(boxes, static_cast<std::uint32_t>(materials.size()));
    ensure_indices(batch().face_count());
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(batch().vertices.size() * sizeof(FaceVertex)),
                 batch().vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    stats.faces = batch().face_count();
    ++stats.geometry_rebuilds;
}

GLuint Renderer::Impl::texture_for(const Image& image, Registry& registry) {
    // A new entry starts untried. It is marked before loading, so a missing or unreadable file is
    // reported once and not tried again every frame; 0 then means the base colour alone.
    TextureSlot& slot = textures[&image];
    if (slot.tried) return slot.id;
    slot.tried = true;
    const AssetServer* server = registry.find_resource<AssetServer>();
    if (!server || !server->folder()) {
        std::fprintf(stderr, "texture %s not loaded: no assets folder was found\n",
                     image.name.c_str());
        return 0;
    }
    auto decoded = decode_image_file(*server->folder() / image.name);
    if (auto* reason = std::get_if<std::string>(&decoded)) {
        // Windows paths are wide strings; the message is UTF-8 on every system.
        const std::u8string folder = server->folder()->u8string();
        std::fprintf(stderr, "texture %s not loaded from %s: %s\n", image.name.c_str(),
                     reinterpret_cast<const char*>(folder.c_str()), reason->c_str());
        return 0;
    }
    const DecodedImage& pixels = std::get<DecodedImage>(decoded);
    glGenTextures(1, &slot.id);
    glBindTexture(GL_TEXTURE_2D, slot.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The sRGB format makes sampling return linear values, which the lighting needs; the shader
    // encodes the final colour back.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, pixels.width, pixels.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.rgba.data());
    // The minifying filters below read mipmaps; without these levels the texture would be
    // incomplete and would not sample properly.
    glGenerateMipmap(GL_TEXTURE_2D);
    const bool nearest = settings.image_filter == ImageFilter::Nearest;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    nearest ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return slot.id;
}

void Renderer::Impl::render_shadow_map(const LightState& light) {
    const int size = settings.shadow_map_size;
    // A 90-degree view with aspect 1 makes the six faces meet without gaps. With near 0.1 and
    // range 20, a point 10 units along the major axis has depth 0.99497, the value shadow_factor
    // also computes.
    const glm::mat4 projection =
        glm::perspective(std::numbers::pi_v<float> / 2.0f, 1.0f, kShadowNear, light.range);
    glBindFramebuffer(GL_FRAMEBUFFER, shadow_framebuffer);
    glViewport(0, 0, size, size);
    glUseProgram(shadow_program);
    glBindVertexArray(vao);
    // Groups other than kTurnedGroup are already narrowed by facing(); the turned group is drawn
    // whole, both sides included. The colour pass turns culling on again for itself.
    glDisable(GL_CULL_FACE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the stored depths away from the light, more on steep faces, so that a surface does
    // not shadow itself. It adds to the two biases applied in the shader.
    glPolygonOffset(2.0f, 4.0f);
    for (int face = 0; face < 6; ++face) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                               GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, shadow_texture, 0);
        glClear(GL_DEPTH_BUFFER_BIT);
        const glm::mat4 view =
            glm::lookAt(light.position, light.position + kCubeDirections[face], kCubeUps[face]);
        const glm::mat4 view_projection = projection * view;
        glUniformMatrix4fv(shadow_view_projection, 1, GL_FALSE, glm::value_ptr(view_projection));
        // The boxes' outer surface is closed, so the faces turned toward the light are the
        // first ones every light ray meets; the others cannot cast a nearer shadow.
        for (std::uint32_t m = 0; m < batch().material_count; ++m) {
            for (std::uint32_t d = 0; d < kGroupsPerMaterial; ++d) {
                draw_faces(d == kTurnedGroup ? batch().group(m, d)
                                             : batch().facing(m, d, light.position));
            }
        }
    }
    // Left on, the offset would shift the depths of the colour pass too.
    glDisable(GL_POLYGON_OFFSET_FILL);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ++stats.shadow_renders;
}

// Expects render() to have set the viewport, cleared the buffers and brought the batch and shadow
// map up to date. `eye` must be the camera's position used in the view, because it decides which
// faces are skipped.
void Renderer::Impl::draw_colour_pass(Registry& registry, const glm::mat4& view_projection,
                                      glm::vec3 eye, const std::optional<FoundLight>& light) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glUseProgram(colour_program);
    glBindVertexArray(vao);
    glUniformMatrix4fv(colour.view_projection, 1, GL_FALSE, glm::value_ptr(view_projection));
    glUniform3fv(colour.ambient, 1, glm::value_ptr(kAmbient));
    // The two samplers have different types and must not share a texture unit, or GL rejects the
    // draw; they are therefore set even when there is no light.
    glUniform1i(colour.texture, 0);
    glUniform1i(colour.shadow_map, 1);
    glUniform1i(colour.has_light, light ? 1 : 0);
    const bool shadows = light && light->light.shadows_enabled;
    glUniform1i(colour.shadows, shadows ? 1 : 0);
    if (light) {
        const PointLight& settings_of_light = light->light;
        const glm::vec4 linear = settings_of_light.color.to_linear();
        glUniform3fv(colour.light_position, 1, glm::value_ptr(light->position));
        glUniform3f(colour.light_colour, linear.r, linear.g, linear.b);
        // Multiplied after the division: the default 800000 lumens give 800000 / 12.566 * 0.3,
        // about 19099, which the shader divides by the squared distance.
        glUniform1f(colour.light_scale,
                    settings_of_light.intensity / (4.0f * std::numbers::pi_v<float>)*kExposure);
        glUniform1f(colour.light_range, settings_of_light.range);
        glUniform1f(colour.shadow_near, kShadowNear);
        glUniform1f(colour.shadow_far, settings_of_light.range);
        // A 90-degree cube face is 2 units wide at distance 1, so this is a texel's width there.
        // With size 1024 and distance 10 a texel is about 0.0195 units, and the default normal
        // bias of 1.5 moves the point about 0.029.
        glUniform1f(colour.shadow_texel, 2.0f / static_cast<float>(settings.shadow_map_size));
        glUniform1f(colour.normal_bias, settings_of_light.shadow_normal_bias);
        glUniform1f(colour.depth_bias, settings_of_light.shadow_depth_bias);
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_CUBE_MAP, shadow_texture);
    // Unit 0 has to be active from here on, since the loop binds the material textures to it.
    glActiveTexture(GL_TEXTURE0);

    std::uint32_t drawn = 0;
    for (std::uint32_t m = 0; m < batch().material_count; ++m) {
        const Material& material = *materials[m];
        bool any = false;
        // A material without faces is skipped before texture_for, so its picture is never read
        // from disk on its account.
        for (std::uint32_t d = 0; d < kGroupsPerMaterial && !any; ++d) {
            any = batch().group(m, d).count > 0;
        }
        if (!any) continue;
        const glm::vec4 base = material.base_color.to_linear();
        glUniform4f(colour.base_colour, base.r, base.g, base.b, base.a);
        const GLuint texture =
            material.base_color_texture ? texture_for(*material.base_color_texture, registry) : 0;
        glUniform1i(colour.has_texture, texture ? 1 : 0);
        // Bound here even after texture_for, which binds only on the call that loads the picture.
        glBindTexture(GL_TEXTURE_2D, texture);
        for (std::uint32_t d = 0; d < kGroupsPerMaterial; ++d) {
            // facing() leaves out faces turned from the eye before they reach GL; for the turned
            // group, back-face culling does that.
            const FaceGroup faces =
                d == kTurnedGroup ? batch().group(m, d) : batch().facing(m, d, eye);
            draw_faces(faces);
            drawn += faces.count;
        }
    }
    stats.faces_drawn = drawn;
    glBindVertexArray(0);
}

Renderer::Renderer(RenderSettings settings) : impl_(std::make_unique<Impl>(settings)) {}

Renderer::~Renderer() = default;

const RenderStats& Renderer::stats() const {
    return impl_->stats;
}

void Renderer::render(Registry& registry, int width, int height) {
    Impl& r = *impl_;
    // Counted before the early returns below, so frames without a camera or with an empty size
    // count too.
    ++r.stats.frames;

    const std::size_t material_count = registry.find_resource<Assets<Material>>()
                                           ? registry.resource<Assets<Material>>().size()
                                           : 0;
    // Refreshed on every frame, before any rebuild, because rebuild_geometry takes its boxes from
    // this snapshot.
    const bool boxes_changed = r.snapshot.refresh(registry);
    if (boxes_changed || material_count != r.materials.size()) {
        r.rebuild_geometry(registry);
        r.shadow_dirty = true;
    }

    std::optional<FoundLight> light;
    registry.each<PointLight, Transform>([&](Entity, PointLight& point, Transform& transform) {
        // The each() loop cannot stop early, so the test keeps the first light in the order the
        // lights were added and ignores later ones.
        if (!light) light = FoundLight{point, transform.translation};
    });
    if (light && light->light.shadows_enabled) {
        const LightState state{light->position, light->light.range, true};
        // last_light is empty before the first shadow render and then differs from every state.
        if (r.shadow_dirty || r.last_light != state) {
            r.render_shadow_map(state);
            r.last_light = state;
            r.shadow_dirty = false;
        }
    }

    const ClearColor* clear = registry.find_resource<ClearColor>();
    const Color background = clear ? clear->color : ClearColor{}.color;
    glViewport(0, 0, width, height);
    // The framebuffer holds sRGB values as they are (the shaders encode their output), so the
    // clear colour goes in unconverted.
    glClearColor(background.red, background.green, background.blue, background.alpha);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // glClear honours the depth mask, so writing must be on before the depth buffer is cleared.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // A window without area has no aspect ratio to divide by. Geometry and shadow map are already
    // up to date by now.
    if (width <= 0 || height <= 0) return;

    std::optional<std::pair<Camera3d, Transform>> camera;
    registry.each<Camera3d, Transform>([&](Entity, Camera3d& lens, Transform& transform) {
        if (!camera) camera = std::make_pair(lens, transform);
    });
    if (!camera) return;
    const auto& [lens, placement] = *camera;
    // Inverting the placement takes the camera's scale along, so no scale component may be zero.
    const glm::mat4 view = glm::inverse(placement.matrix());
    const glm::mat4 projection = glm::perspective(
        lens.fov_y, static_cast<float>(width) / static_cast<float>(height), lens.near, lens.far);
    r.draw_colour_pass(registry, projection * view, placement.translation, light);
}

}  // namespace trelvik::client
