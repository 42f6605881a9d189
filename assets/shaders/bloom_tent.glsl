// The bloom's upsampling tent (src/render/bloom.hpp), shared by the bloom's own steps and by the
// passes that fold its last step into their reading of the view's colour (bloom_composite.glsl).
#ifndef BLOOM_TENT_GLSL
#define BLOOM_TENT_GLSL

// The 3 × 3 tent (1 2 1 by 1 2 1, over 16) of `level` of `source` at `uv`, in four bilinear taps half
// a texel off the centre (the offsets times `scale`).
vec3 bloom_tent(sampler2D source, float level, vec2 uv, vec2 texel, vec2 scale) {
  const vec2 o = 0.5 * texel * scale;
  return 0.25 * (textureLod(source, uv + vec2(-o.x, o.y), level).rgb + textureLod(source, uv + o, level).rgb +
                 textureLod(source, uv - o, level).rgb + textureLod(source, uv + vec2(o.x, -o.y), level).rgb);
}

// The tent into a target of exactly twice the source's pixels each way, offsets at scale 1. The pixels
// of a 2 × 2 quad then share one source texel c (pixel / 2), and their taps lie a quarter texel off
// the corners of c: the tent of the pixel with parity `odd` is the bilinear mix, weights 3/4 and 1/4
// each way (3/4 on its own side), of the four 2 × 2 box means at the corners c + (0 | 1, 0 | 1). From
// the box mean at its own corner (`own`, one bilinear tap there), the difference across the quad's
// columns in its row (`dx`: right minus left), across its rows in its column (`dy`: upper minus lower)
// and the difference of the two rows' dx (`dxy`, upper minus lower), it is the same sum as the four
// taps to float rounding.
vec3 bloom_quad_tent(vec3 own, vec3 dx, vec3 dy, vec3 dxy, ivec2 odd) {
  const vec2 toward = vec2(1 - 2 * odd);  // the sign of the step to the quad's other column and row
  return own + 0.25 * (toward.x * dx + toward.y * dy) + 0.0625 * (toward.x * toward.y) * dxy;
}

// Where the pixel with `odd` parity of the quad on source texel c takes its own tap: the corner of c
// on its side, in texture coordinates of a source of `size` texels.
vec2 bloom_quad_corner(ivec2 c, ivec2 odd, ivec2 size) { return vec2(c + odd) / vec2(size); }

#ifdef FRAGMENT
// The doubling tent of `level` of `source` at this fragment's pixel, its quad's pixels taking each
// other's taps through fine derivatives (in uniform control flow).
vec3 bloom_quad_tent_here(sampler2D source, float level) {
  const ivec2 pixel = ivec2(gl_FragCoord.xy), odd = pixel & 1;
  const vec3 own = textureLod(source, bloom_quad_corner(pixel / 2, odd, textureSize(source, 0)), level).rgb;
  const vec3 dx = dFdxFine(own);
  return bloom_quad_tent(own, dx, dFdyFine(own), dFdyFine(dx), odd);
}
#endif
#endif
