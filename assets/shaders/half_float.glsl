// A colour as a half-float image keeps it when the software rasteriser stores it (a draw's output,
// blended or not): rounded toward zero. The low 13 bits of a normal float's fraction go, below the
// smallest normal half (2^-14) the steps are 2^-24, and a finite value beyond the largest half
// (65504) stays at it; infinities stay.
#ifndef HALF_FLOAT_GLSL
#define HALF_FLOAT_GLSL
vec3 kept_as_half(vec3 color) {
  const vec3 normal = uintBitsToFloat(floatBitsToUint(color) & uvec3(0xffffe000u));
  const vec3 subnormal = trunc(color * 16777216.0) * (1.0 / 16777216.0);
  const vec3 kept = mix(normal, subnormal, lessThan(abs(color), vec3(1.0 / 16384.0)));
  return mix(clamp(kept, -65504.0, 65504.0), color, isinf(color));
}
#endif
