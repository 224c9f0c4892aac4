// GLSL sources of the two passes: the lit colour pass and the depth-only shadow pass.
#pragma once

namespace trelvik::client::shaders {

inline constexpr const char* kColourVertex = R"(#version 330 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
uniform mat4 u_view_projection;
out vec3 v_world;
out vec3 v_normal;
out vec2 v_uv;
// Every face is four consecutive vertices, corners in this order.
const vec2 kCornerUv[4] = vec2[4](vec2(0.0, 1.0), vec2(1.0, 1.0), vec2(1.0, 0.0), vec2(0.0, 0.0));
void main() {
    v_world = a_position;
    v_normal = a_normal;
    v_uv = kCornerUv[gl_VertexID & 3];
    gl_Position = u_view_projection * vec4(a_position, 1.0);
}
)";

// Lambert lighting from one point light whose power falls off with the square of the distance and
// fades to nothing at its range, plus a flat ambient term. The shadow lookup compares against a
// depth cube map rendered with 90-degree perspective faces, so the stored value is the
// perspective depth of the distance along the major axis; the shaded point is first moved along
// its normal by a few shadow-map texels so that lit faces do not shadow themselves.
inline constexpr const char* kColourFragment = R"(#version 330 core
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
uniform vec4 u_base_colour;
uniform bool u_has_texture;
uniform sampler2D u_texture;
uniform vec3 u_ambient;
uniform bool u_has_light;
uniform vec3 u_light_position;
uniform vec3 u_light_colour;
uniform float u_light_scale;
uniform float u_light_range;
uniform bool u_shadows;
uniform samplerCubeShadow u_shadow_map;
uniform float u_shadow_near;
uniform float u_shadow_far;
uniform float u_shadow_texel;
uniform float u_normal_bias;
uniform float u_depth_bias;
out vec4 o_colour;

vec3 to_srgb(vec3 linear) {
    vec3 low = linear * 12.92;
    vec3 high = 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055;
    return mix(high, low, vec3(lessThanEqual(linear, vec3(0.0031308))));
}

float shadow_factor(vec3 normal, float distance_to_light) {
    float texel = u_shadow_texel * distance_to_light;
    vec3 from_light = v_world + normal * (u_normal_bias * texel) - u_light_position;
    vec3 a = abs(from_light);
    float major = max(a.x, max(a.y, a.z));
    float n = u_shadow_near;
    float f = u_shadow_far;
    float depth = (f + n) / (f - n) - (2.0 * f * n) / ((f - n) * major);
    return texture(u_shadow_map, vec4(from_light, depth * 0.5 + 0.5 - u_depth_bias));
}

void main() {
    vec4 base = u_base_colour;
    if (u_has_texture) base *= texture(u_texture, v_uv);
    vec3 normal = normalize(v_normal);
    vec3 light = vec3(0.0);
    if (u_has_light) {
        vec3 to_light = u_light_position - v_world;
        float distance_squared = max(dot(to_light, to_light), 1e-4);
        float distance = sqrt(distance_squared);
        float facing = max(dot(normal, to_light / distance), 0.0);
        float ratio = distance / u_light_range;
        float fade = clamp(1.0 - ratio * ratio * ratio * ratio, 0.0, 1.0);
        float strength = u_light_scale * facing * fade * fade / distance_squared;
        if (u_shadows && strength > 0.0) strength *= shadow_factor(normal, distance);
        light = u_light_colour * strength;
    }
    vec3 colour = base.rgb * (u_ambient + light);
    o_colour = vec4(to_srgb(clamp(colour, 0.0, 1.0)), 1.0);
}
)";

inline constexpr const char* kShadowVertex = R"(#version 330 core
layout(location = 0) in vec3 a_position;
uniform mat4 u_view_projection;
void main() {
    gl_Position = u_view_projection * vec4(a_position, 1.0);
}
)";

inline constexpr const char* kShadowFragment = R"(#version 330 core
void main() {}
)";

}  // namespace trelvik::client::shaders
