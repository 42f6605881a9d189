// The bloom's last step, level 0 of its chain spread into the view's colour (src/render/bloom.hpp),
// computed by a pass that reads the colour instead of drawn into the colour before it: the tone curve
// and the metered exposure fold it in where they read a pixel, and the view's colour is never written.
// They get exactly what they would have read: the upsample's tent (bloom_tent.glsl) as the bloom's draw
// computes it, blended as the blend unit does (w · glow + what the colour keeps · colour, the two
// products summed) and rounded as the half-float colour would have kept it.
//
// Built with BLOOM_QUADS 1 where the composite's draw takes its taps from pixel quads (the view has
// exactly twice level 0's pixels and the scale is 1), BLOOM_TAPS 1 where it takes four; without
// either there is nothing to fold in.
#include "bloom_tent.glsl"
#include "half_float.glsl"

#if defined(BLOOM_QUADS) || defined(BLOOM_TAPS)
#define BLOOM 1
layout(binding = 2) uniform sampler2D bloom_level;  // the chain's level 0, bilinear, clamped to the edge
layout(location = 40) uniform vec4 bloom_blend;     // w, what the colour keeps (1 − w, or 1 when additive), scale

// The colour with the glow blended in, as the view's colour would have kept it.
vec3 bloom_blended(vec3 color, vec3 glow) {
  return kept_as_half(max(glow, vec3(0.0)) * bloom_blend.x + color * bloom_blend.y);
}

#ifdef BLOOM_QUADS
// The glow at a pixel of parity `odd`, for a pass without pixel quads (a compute dispatch), from the box
// means at the four corners of its quad's texel (v_xy at corner c + (x, y), bloom_tent.glsl): their
// differences are what the quad's derivatives give.
vec3 bloom_quad_glow(vec3 v00, vec3 v10, vec3 v01, vec3 v11, ivec2 odd) {
  const vec3 dx_lower = v10 - v00, dx_upper = v11 - v01;
  const vec3 own = odd.y == 0 ? (odd.x == 0 ? v00 : v10) : (odd.x == 0 ? v01 : v11);
  const vec3 dx = odd.y == 0 ? dx_lower : dx_upper;
  const vec3 dy = odd.x == 0 ? v01 - v00 : v11 - v10;
  return bloom_quad_tent(own, dx, dy, dx_upper - dx_lower, odd);
}
#else
// The glow at a pixel of a view of `size` pixels: the four taps.
vec3 bloom_glow(ivec2 pixel, ivec2 size) {
  return bloom_tent(bloom_level, 0.0, (vec2(pixel) + 0.5) / vec2(size), 1.0 / vec2(textureSize(bloom_level, 0)), bloom_blend.zw);
}
#endif

#ifdef FRAGMENT
// The glow at this fragment's pixel of a view of `size` pixels (in uniform control flow: the quad's
// pixels exchange their taps).
vec3 bloom_glow_here(ivec2 size) {
#ifdef BLOOM_QUADS
  return bloom_quad_tent_here(bloom_level, 0.0);
#else
  return bloom_glow(ivec2(gl_FragCoord.xy), size);
#endif
}
#endif
#else
#define BLOOM 0
#endif
