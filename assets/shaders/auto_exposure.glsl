// Metered automatic exposure (src/render/auto_exposure.hpp): HISTOGRAM counts the brightness of the
// view's HDR colour, weighted by the metering mask; ADAPT turns the histogram into the target
// correction and moves the camera's correction toward it, then clears the histogram.
#ifdef COMPUTE
const uint BINS = 64u;

layout(std430, binding = 0) buffer Histogram { uint bins[BINS]; };
layout(std430, binding = 1) buffer State { float correction; };

#ifdef HISTOGRAM
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0) uniform sampler2D hdr;   // the view's colour
layout(binding = 1) uniform sampler2D mask;  // row 0 (t = 0) at the top of the view
layout(location = 0) uniform vec4 params;    // exposure factor, range low, range high, mask on (1) or off (0)
layout(location = 1) uniform int stride;     // pixels between samples in x and y

shared uint local_bins[BINS];

void main() {
  const uint i = gl_LocalInvocationIndex;
  if (i < BINS) local_bins[i] = 0u;
  barrier();
  const ivec2 size = textureSize(hdr, 0);
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy) * stride + stride / 2;
  if (all(lessThan(p, size))) {
    const float l = dot(texelFetch(hdr, p, 0).rgb * params.x, vec3(0.2126, 0.7152, 0.0722));
    const float t = l > 0.0 ? (log2(l) - params.y) / (params.z - params.y) : -1.0;
    if (t >= 0.0) {  // darker than the range: not counted; brighter: the top bin
      const vec2 uv = (vec2(p) + 0.5) / vec2(size);
      const float w = params.w > 0.0 ? textureLod(mask, vec2(uv.x, 1.0 - uv.y), 0.0).r : 1.0;
      const uint weight = uint(w * 255.0 + 0.5);
      if (weight > 0u) atomicAdd(local_bins[uint(min(t * float(BINS), float(BINS) - 0.5))], weight);
    }
  }
  barrier();
  if (i < BINS && local_bins[i] > 0u) atomicAdd(bins[i], local_bins[i]);
}
#endif

#ifdef ADAPT
layout(local_size_x = 64) in;
layout(location = 0) uniform vec4 range_filter;  // range low, high; filter low, high (fractions)
layout(location = 1) uniform vec4 speeds;        // brighten, darken (EV/s), transition distance (EV), dt (s)
layout(location = 2) uniform float curve[33];    // compensation at 33 even steps over the range

shared float weights[BINS];

float compensation(float ev) {
  const float x = clamp((ev - range_filter.x) / (range_filter.y - range_filter.x), 0.0, 1.0) * 32.0;
  const int i = min(int(x), 31);
  return mix(curve[i], curve[i + 1], x - float(i));
}

void main() {
  const uint i = gl_LocalInvocationIndex;
  weights[i] = float(bins[i]);
  bins[i] = 0u;
  barrier();
  if (i != 0u) return;
  float total = 0.0;
  for (uint b = 0u; b < BINS; ++b) total += weights[b];
  if (total <= 0.0) return;  // nothing metered: hold
  const float lo = range_filter.z * total, hi = max(lo, range_filter.w * total);
  const float width = (range_filter.y - range_filter.x) / float(BINS);
  float below = 0.0, sum = 0.0, counted = 0.0;
  for (uint b = 0u; b < BINS; ++b) {
    const float inside = clamp(below + weights[b], lo, hi) - clamp(below, lo, hi);
    sum += inside * (range_filter.x + (float(b) + 0.5) * width);
    counted += inside;
    below += weights[b];
  }
  if (counted <= 0.0) return;
  const float mean = sum / counted;
  const float target = clamp(compensation(mean) - mean, range_filter.x, range_filter.y);
  const float delta = target - correction;
  const float distance = max(speeds.z, 1e-6);
  if (delta > 0.0) {
    const float step = max(speeds.x, 0.0) * speeds.w;
    correction += min(min(step, delta * step / distance), delta);
  } else {
    const float step = max(speeds.y, 0.0) * speeds.w;
    correction += max(max(-step, delta * step / distance), delta);
  }
}
#endif
#endif
