// The view's depth as the cloud march and the composite read it (texture unit 1). On a multisampled
// view (MULTISAMPLE) the depth is multisampled: the march takes sample 0 for its pixel, the composite
// runs once per sample and takes its own, so that the clouds meet the edges of what stands in front
// of them as smoothly as the scene's own samples do.
#ifdef MULTISAMPLE
layout(binding = 1) uniform sampler2DMS view_depth;
ivec2 view_depth_size() { return textureSize(view_depth); }
float view_depth_at(ivec2 pixel, int sample_index) { return texelFetch(view_depth, pixel, sample_index).r; }
#define VIEW_DEPTH_SAMPLE gl_SampleID
#else
layout(binding = 1) uniform sampler2D view_depth;
ivec2 view_depth_size() { return textureSize(view_depth, 0); }
float view_depth_at(ivec2 pixel, int sample_index) { return texelFetch(view_depth, pixel, 0).r; }
#define VIEW_DEPTH_SAMPLE 0
#endif
