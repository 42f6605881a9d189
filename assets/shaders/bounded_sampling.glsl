// Texture lookups whose filter footprint never exceeds the texture itself. A surface seen exactly
// edge-on (or a tile skirt, whose texture coordinates do not change down its height) can produce
// screen-space derivatives of thousands of texture widths; anisotropic filtering on a software
// rasteriser then walks a footprint of millions of texels for one pixel. A pixel whose footprint
// spans more than the whole texture already averages all of it, so capping the derivatives at one
// texture width changes nothing visible.
vec2 bounded_derivative(vec2 d) {
  const float len = length(d);
  if (!(len <= 1.0e30)) return vec2(0.0);  // NaN or infinite: no footprint at all
  return len > 1.0 ? d / len : d;
}

vec4 texture_bounded(sampler2D tex, vec2 uv) {
  return textureGrad(tex, uv, bounded_derivative(dFdx(uv)), bounded_derivative(dFdy(uv)));
}
