// The screen motion of a draw's surface since the previous frame (src/render/prepass.hpp).

// Per draw: where this frame's view-space positions land in clip space now and in the previous frame.
layout(std140, binding = 3) uniform Motion {
  mat4 clip_from_view;
  mat4 previous_clip_from_view;
} motion;

// This frame's texture coordinates of a view-space point minus those it had in the previous frame;
// 0 for a point that was behind the camera.
vec2 screen_motion(vec3 view_position) {
  const vec4 position = vec4(view_position, 1.0);
  const vec4 current = motion.clip_from_view * position;
  const vec4 previous = motion.previous_clip_from_view * position;
  return previous.w > 0.0 ? 0.5 * (current.xy / current.w - previous.xy / previous.w) : vec2(0.0);
}
