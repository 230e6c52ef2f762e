#version 450
// The header background, one pixel at a time: warm discs swirling about a vertical axis in an
// olive haze. Every step repeats the processor's evaluation operation for operation, `precise`
// keeps the compiler from fusing multiplies and adds, and the hashes come from the program's own
// tables (fract(sin(x) * 43758.547) depends on the last bit of sin, which no two
// implementations agree on), so the two images agree to within a level.

layout(std140, set = 0, binding = 1) uniform FragmentUniforms {
  vec4 u_radial_gradient;
  vec4 u_color_mult;
  vec4 u_alpha_clamp;
  vec4 u_time;  // seconds, in all four components
};

layout(set = 0, binding = 16) uniform sampler2D s_gradient;

// Written by the program for each frame: HeaderBackground::TablesHeader, then the tables.
layout(std430, set = 0, binding = 2) readonly buffer HeaderTables {
  vec4 t_swirl;           // swirl phase, turn of the whole content, rise, 0
  vec4 t_view;            // focus distance, haze drift, 0, 0
  ivec4 t_cells;          // lowest layer, layers, where the hashes start, where the details start
  ivec4 t_cellGrid;       // lowest x and z, cells per row, floats per detail
  ivec4 t_noise[6];       // per noise table: first column, first row, columns, rows
  ivec4 t_noiseStart[2];  // where each noise table starts
  float t_values[];
};

layout(location = 0) in vec2 v_coordinates;
layout(location = 2) in vec2 v_dimensions;
layout(location = 3) in vec4 v_shader_values;
layout(location = 5) in vec2 v_position;
layout(location = 6) in vec4 v_gradient_texture_pos;  // gradient row: first u, v, last u
layout(location = 7) in vec4 v_gradient_pos;          // gradient from (xy) to (zw), pixels
layout(location = 8) in vec4 v_gradient_pos2;         // radial gradient: radius in x

layout(location = 0) out vec4 o_color;

struct FrameConstants {
  float phase;
  float turn;
  float focus;
  float drift;
  float rise;
};

// Everything that moves, as the program computes it for this frame with its own function.
FrameConstants frameConstants() {
  return FrameConstants(t_swirl.x, t_swirl.y, t_view.x, t_view.y, t_swirl.z);
}

float smoothstepOf(float edge0, float edge1, float x) {
  precise float s = clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  precise float result = s * s * (3.0 - 2.0 * s);
  return result;
}

float mixOf(float a, float b, float s) {
  precise float result = a * (1.0 - s) + b * s;
  return result;
}

// sin and cos (x and y) for |angle| up to 1e5, as the processor's kernel computes them.
vec2 sinCosOf(float angle) {
  precise float n = floor(angle * 0.636619747 + 0.5);
  precise float y = ((angle - n * 1.5703125) - n * 0.000482559204) - n * 1.26759085e-06;
  precise float y2 = y * y;
  precise float s =
      y + y * y2 * (-0.166666672 + y2 * (0.00833333377 + y2 * (-0.000198412701 + y2 * 2.75573188e-06)));
  precise float c = 1.0 + y2 * (-0.5 + y2 * (0.0416666679 + y2 * (-0.00138888892 + y2 * 2.48015876e-05)));
  int quadrant = int(n);
  int swapped = (floatBitsToInt(s) ^ floatBitsToInt(c)) & -(quadrant & 1);
  int sine = (floatBitsToInt(s) ^ swapped) ^ ((quadrant & 2) << 30);
  int cosine = (floatBitsToInt(c) ^ swapped) ^ (((quadrant + 1) & 2) << 30);
  return vec2(intBitsToFloat(sine), intBitsToFloat(cosine));
}

// x^1.4 for x in (0, 1], as the processor's kernel computes it.
float pow14Of(float x) {
  int bits = floatBitsToInt(x);
  int exponent = ((bits >> 23) & 0xff) - 127;
  precise float mantissa = intBitsToFloat((bits & 0x7fffff) | 0x3f800000);
  if (mantissa > 1.41421356) {
    mantissa = mantissa * 0.5;
    exponent = exponent + 1;
  }
  precise float s = (mantissa - 1.0) / (mantissa + 1.0);
  precise float s2 = s * s;
  precise float logarithm =
      2.0 * s * (1.0 + s2 * (0.333333343 + s2 * (0.200000003 + s2 * (0.142857149 + s2 * 0.111111112))));
  precise float y = 1.4 * (float(exponent) + logarithm * 1.44269504);
  precise float whole = floor(y + 0.5);
  precise float g = (y - whole) * 0.693147181;
  precise float power =
      1.0 + g * (1.0 + g * (0.5 + g * (0.166666672 + g * (0.0416666679 + g * (0.00833333377 +
                                                                               g * (0.00138888892 + g * 0.000198412701))))));
  precise float result = power * intBitsToFloat((int(whole) + 127) << 23);
  return result;
}

float hashValue(float x) {
  precise float result = fract(sin(x) * 43758.547);
  return result;
}

// A lattice point outside the program's noise tables; never reached for the frame the tables
// were built for.
float cornerHash(vec2 v) { return hashValue(dot(v, vec2(127.1, 311.7))); }

// The cell of `f` in one lattice: its entry in the tables, or -1 outside them.
int cellIndex(float fX, float fY, float fZ, int lattice) {
  float shift = lattice == 0 ? 0.0 : 0.5;
  ivec3 cell = ivec3(floor(vec3(fX, fY, fZ) + shift));
  int layer = cell.y - t_cells.x + lattice * t_cells.y;
  ivec3 local = ivec3(cell.x - t_cellGrid.x, layer, cell.z - t_cellGrid.x);
  if (any(lessThan(local, ivec3(0))) || local.x >= t_cellGrid.y || local.z >= t_cellGrid.y ||
      layer >= 2 * t_cells.y) {
    return -1;
  }
  return (local.y * t_cellGrid.y + local.z) * t_cellGrid.y + local.x;
}

vec3 marchLight(vec3 rd, float sharpScale, FrameConstants frame) {
  precise float lightR = 0.0;
  precise float lightG = 0.0;
  precise float lightB = 0.0;
  int last[2] = int[2](-2, -2);
  // The swirl angle is at most twice the phase plus the turn; beyond the reduction's range, the
  // plain functions.
  bool tame = abs(frame.phase) * 2.0 + abs(frame.turn) <= 1.0e5;
  for (int i = 0; i < 40; ++i) {
    precise float t = 1.5 + (float(i) + 0.5) * 0.3375;
    precise float pX = 0.0 + t * rd.x;
    precise float pY = 0.0 + t * rd.y;
    precise float pZ = -8.0 + t * rd.z;
    precise float r = sqrt(pX * pX + pZ * pZ);
    if (!(r <= 7.5 && abs(pY) <= 4.5)) continue;

    precise float turn = -(frame.phase * (0.25 + 1.1 / (0.7 + r)) + frame.turn);
    vec2 rotation = tame ? sinCosOf(turn) : vec2(sin(turn), cos(turn));
    precise float fX = rotation.y * pX - rotation.x * pZ;
    precise float fY = pY - frame.rise;
    precise float fZ = rotation.x * pX + rotation.y * pZ;
    for (int g = 0; g < 2; ++g) {
      int index = cellIndex(fX, fY, fZ, g);
      if (index == last[g]) continue;
      last[g] = index;
      // Beyond r = 6.5 no cell is alive.
      if (index < 0 || !(r < 6.5)) continue;
      float hashX = t_values[t_cells.z + index];
      if (!(hashX < 0.22)) continue;
      precise float alive = 0.22 * (1.0 - smoothstepOf(4.5, 6.5, r));
      precise float presence = 1.0 - smoothstepOf(alive - 0.06, alive, hashX);
      if (presence <= 0.0) continue;

      int detail = t_cells.w + index * t_cellGrid.z;
      precise float rfX = rotation.y * rd.x - rotation.x * rd.z;
      precise float rfZ = rotation.x * rd.x + rotation.y * rd.z;
      precise float toX = t_values[detail] - fX;
      precise float toY = t_values[detail + 1] - fY;
      precise float toZ = t_values[detail + 2] - fZ;
      precise float along = toX * rfX + toY * rd.y + toZ * rfZ;
      precise float depth = t + along;
      if (depth < 1.5) continue;
      precise float offX = toX - along * rfX;
      precise float offY = toY - along * rd.y;
      precise float offZ = toZ - along * rfZ;
      precise float across = sqrt(offX * offX + offY * offY + offZ * offZ);

      precise float coc = 0.32 * clamp(abs(depth - frame.focus) / 5.0, 0.0, 1.0);
      precise float sharp = sharpScale * depth;
      precise float radius = coc < sharp ? sharp : coc;
      precise float disc = 1.0 - smoothstepOf(0.75 * radius, radius, across);
      if (!(disc > 0.0)) continue;
      precise float glow = disc * (0.06 + 0.94 * pow14Of(sharp / radius));
      precise float fog = 1.0 - smoothstepOf(8.0, 15.0, depth);
      precise float weight = t_values[detail + 3];
      lightR = lightR + ((1.0 * glow) * fog * presence) * weight;
      lightG = lightG + ((0.9 * glow) * fog * presence) * weight;
      lightB = lightB + ((0.74 * glow) * fog * presence) * weight;
    }
  }
  return vec3(lightR, lightG, lightB);
}

float noiseOf(int table, float x, float y) {
  ivec4 grid = t_noise[table];
  int start = t_noiseStart[table / 4][table % 4];
  precise float cornerX = floor(x);
  precise float cornerY = floor(y);
  precise float fx = x - cornerX;
  precise float fy = y - cornerY;
  precise float sx = fx * fx * (3.0 - 2.0 * fx);
  precise float sy = fy * fy * (3.0 - 2.0 * fy);
  int column = int(cornerX) - grid.x;
  int row = int(cornerY) - grid.y;
  float a;
  float b;
  float c;
  float d;
  if (column >= 0 && column < grid.z - 1 && row >= 0 && row < grid.w - 1) {
    int index = start + row * grid.z + column;
    a = t_values[index];
    b = t_values[index + 1];
    c = t_values[index + grid.z];
    d = t_values[index + grid.z + 1];
  } else {
    a = cornerHash(vec2(cornerX, cornerY));
    b = cornerHash(vec2(cornerX + 1.0, cornerY));
    c = cornerHash(vec2(cornerX, cornerY + 1.0));
    d = cornerHash(vec2(cornerX + 1.0, cornerY + 1.0));
  }
  return mixOf(mixOf(a, b, sx), mixOf(c, d, sx), sy);
}

float fbmOf(int first, float x, float y) {
  precise float result = 0.5 * noiseOf(first, x, y) + 0.3 * noiseOf(first + 1, 2.03 * x + 17.1, 2.03 * y + 17.1) +
                         0.2 * noiseOf(first + 2, 4.01 * x + 41.7, 4.01 * y + 41.7);
  return result;
}

// The coordinate (-1 to +1) of the centre of the pixel that `c` falls in, of `size` pixels.
float pixelCentre(float c, float size) {
  float column = floor((c + 1.0) * 0.5 * size);
  precise float centre = (column + 0.5) / size * 2.0 - 1.0;
  return centre;
}

float levelOf(float value) {
  float level = floor(value * 255.0 + 0.5);
  return level > 0.0 ? min(level, 255.0) : 0.0;
}

// The frame's brush at this pixel, premultiplied: a gradient row of s_gradient, linear from
// v_gradient_pos.xy to .zw or radial about .xy.
vec4 brushColor() {
  vec2 from = v_gradient_pos.xy;
  vec2 to = v_gradient_pos.zw;
  float along = 0.0;
  if (u_radial_gradient.x != 0.0) {
    along = v_gradient_pos2.x > 0.0 ? length(v_position - from) / v_gradient_pos2.x : 0.0;
  } else if (from != to) {
    along = dot(v_position - from, to - from) / dot(to - from, to - from);
  }
  float u = mix(v_gradient_texture_pos.x, v_gradient_texture_pos.z, clamp(along, 0.0, 1.0));
  vec4 color = texture(s_gradient, vec2(u, v_gradient_texture_pos.y)) * u_color_mult;
  return vec4(color.rgb * color.a, color.a);
}

void main() {
  FrameConstants frame = frameConstants();
  float width = v_dimensions.x;
  float height = v_dimensions.y;
  // The interpolated coordinate is within a rounding of the pixel's centre; taken back to that
  // centre exactly, the ray is the processor's to the last bit. That matters: a rounding in the
  // ray can move a sample across a cell wall, and a whole disc with it.
  precise float cx = pixelCentre(v_coordinates.x, width);
  precise float cy = pixelCentre(v_coordinates.y, height);
  precise float uvX = 1.837 * cx;
  precise float uvScaleY = 1.837 * height / width;
  precise float uvY = -(uvScaleY * cy);

  precise float bend = 1.0 - 0.09 * (uvX * uvX + uvY * uvY);
  precise float dirX = 0.55 * (bend * uvX);
  precise float dirY = 0.55 * (bend * uvY);
  precise float len = sqrt(dirX * dirX + dirY * dirY + 1.0 * 1.0);
  precise vec3 rd = vec3(dirX / len, dirY / len, 1.0 / len);
  precise float sharpScale = 1.5 * (2.0207 / width);
  vec3 light = marchLight(rd, sharpScale, frame);

  precise float k = frame.drift;
  precise float haze = fbmOf(0, 1.6 * uvX + k, 1.6 * uvY + -0.6 * k) +
                       0.5 * fbmOf(3, 4.32 * uvX - 1.7 * k, 4.32 * uvY - k);
  precise float base = 1.0 + 0.72 * (haze - 0.75);
  precise float r = 0.105 * base + 2.95 * light.r;
  precise float g = 0.105 * base + 2.95 * light.g;
  precise float b = 0.058 * base + 2.95 * light.b;
  r = r / (1.0 + 0.225 * r);
  g = g / (1.0 + 0.225 * g);
  b = b / (1.0 + 0.225 * b);
  precise float corner = 1.0 - 0.375 * smoothstepOf(0.3, 1.45, cx * cx + cy * cy);
  // Whole levels, so the conversion to 8 bits cannot round either way.
  vec3 color = vec3(levelOf(r * corner), levelOf(g * corner), levelOf(b * corner)) / 255.0;
  o_color = vec4(color, 1.0) * brushColor();
}
