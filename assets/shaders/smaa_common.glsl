// Shared by the morphological anti-aliasing passes (src/render/smaa.hpp). Edges texture: red, the
// pixel differs from its left neighbour; green, from the one below (GL's rows run upward).
layout(std140, binding = 0) uniform Smaa {
  vec4 size;     // 1 / width, 1 / height, width, height
  vec4 params;   // edge threshold, local contrast factor, what a sharp corner keeps of its blend
  ivec4 steps;   // search steps (of two pixels), diagonal search steps (of one pixel)
} smaa;
