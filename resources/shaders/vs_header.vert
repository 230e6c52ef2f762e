#version 450
// The header background's quad: four corners over the frame's whole bounds, cropped to the
// visible part without squeezing the effect.

layout(std140, set = 0, binding = 0) uniform VertexUniforms {
  vec4 u_radial_gradient;
  vec4 u_color_mult;
  vec4 u_alpha_clamp;
  vec4 u_bounds;  // pixels to clip space: x scale, y scale, x offset, y offset
};

layout(location = 6) in vec4 a_texcoord1;  // visible rectangle: min x, min y, max x, max y
layout(location = 0) in vec2 a_position;   // pixels
layout(location = 1) in vec4 a_color0;
layout(location = 2) in vec4 a_color1;
layout(location = 3) in vec4 a_color2;
layout(location = 5) in vec4 a_texcoord0;  // corner (-1 or +1 each way), frame size in pixels
layout(location = 7) in vec4 a_texcoord2;

layout(location = 0) out vec2 v_coordinates;
layout(location = 2) out vec2 v_dimensions;
layout(location = 3) out vec4 v_shader_values;
layout(location = 5) out vec2 v_position;
layout(location = 6) out vec4 v_gradient_texture_pos;
layout(location = 7) out vec4 v_gradient_pos;
layout(location = 8) out vec4 v_gradient_pos2;

void main() {
  vec2 clamped = clamp(a_position, a_texcoord1.xy, a_texcoord1.zw);
  // A cropped corner keeps the coordinate of where it now lies, so the crop shows its part of
  // the effect unchanged.
  v_coordinates = a_texcoord0.xy + 2.0 * (clamped - a_position) / a_texcoord0.zw;
  v_dimensions = a_texcoord0.zw;
  v_position = a_position;
  v_gradient_texture_pos = a_color0;
  v_gradient_pos = a_color1;
  v_gradient_pos2 = a_color2;
  v_shader_values = a_texcoord2;
  gl_Position = vec4(clamped.x * u_bounds.x + u_bounds.z, clamped.y * u_bounds.y + u_bounds.w, 0.5, 1.0);
}
