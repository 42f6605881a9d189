// The camera look: colour table, sharpening and grain on the display image (linear, in [0, 1]).
// Tables map sRGB-encoded colour to sRGB-encoded colour, as grading tables usually do; the amounts
// come from the camera's CameraLook (src/views/look_pass.hpp).
#include "fullscreen.glsl"

#ifdef FRAGMENT
#include "display_output.glsl"

layout(binding = 0) uniform sampler2D display_image;
layout(binding = 1) uniform sampler3D lut;  // trilinear, clamped

layout(std140, binding = 0) uniform CameraLook {
  vec4 amounts;       // table strength, table size, grain, sharpening
  float frame_index;  // 0 … 4095
} look;

layout(location = 0) out vec4 out_color;

// The program is built for the steps a look has on (src/views/look_pass.cpp): SHARPEN, TABLE and
// GRAIN are 1 or 0. A step that is off leaves the colour as its amount of 0 would.
#ifndef SHARPEN
#define SHARPEN 1
#endif
#ifndef TABLE
#define TABLE 1
#endif
#ifndef GRAIN
#define GRAIN 1
#endif

// A hash of a pixel and a frame: white noise in [0, 1).
float noise(uvec2 p, uint frame) {
  uint h = p.x * 0x8da6b343u ^ p.y * 0xd8163841u ^ frame * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return float(h >> 8) * (1.0 / 16777216.0);
}

void main() {
  const ivec2 pixel = ivec2(gl_FragCoord.xy);
  const ivec2 last = textureSize(display_image, 0) - 1;
  vec3 color = texelFetch(display_image, pixel, 0).rgb;

  // Unsharp mask against the four neighbours.
#if SHARPEN
  const float sharpening = look.amounts.w;
  if (sharpening > 0.0) {
    const vec3 around = texelFetch(display_image, clamp(pixel + ivec2(1, 0), ivec2(0), last), 0).rgb +
                        texelFetch(display_image, clamp(pixel - ivec2(1, 0), ivec2(0), last), 0).rgb +
                        texelFetch(display_image, clamp(pixel + ivec2(0, 1), ivec2(0), last), 0).rgb +
                        texelFetch(display_image, clamp(pixel - ivec2(0, 1), ivec2(0), last), 0).rgb;
    color = max(color + sharpening * (color - 0.25 * around), vec3(0.0));
  }
#endif

  vec3 encoded = srgb_encode(clamp(color, 0.0, 1.0));
#if TABLE
  const float strength = look.amounts.x;
  if (strength > 0.0) {
    // Texel centres: the table's first and last entries sit at 0 and 1 of the colour range.
    const float size = look.amounts.y;
    const vec3 graded = texture(lut, encoded * ((size - 1.0) / size) + 0.5 / size).rgb;
    encoded = mix(encoded, graded, strength);
  }
#endif

  // Grain: noise that changes every frame, strongest in the mid-tones.
#if GRAIN
  const float grain = look.amounts.z;
  if (grain > 0.0) {
    const float luma = dot(encoded, vec3(0.2126, 0.7152, 0.0722));
    const float amplitude = grain * 4.0 * clamp(luma * (1.0 - luma), 0.0, 0.25) * 2.0;
    encoded += amplitude * (noise(uvec2(pixel), uint(look.frame_index)) - 0.5);
  }
#endif
  out_color = display_output(srgb_decode(clamp(encoded, 0.0, 1.0)));
}
#endif
