// The vertex stage of the full-screen image passes: one triangle covering the screen, (-1, -1),
// (3, -1), (-1, 3), with no vertex data (draw three vertices with an empty vertex array). A pass
// whose vertex stage hands the fragments more defines FULLSCREEN_OWN_VERTEX_MAIN before including
// this and writes its own main() around fullscreen_corner().
#ifdef VERTEX
// This vertex's corner of the triangle, in clip space (at depth 0, the far plane).
vec2 fullscreen_corner() { return vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0); }

#ifndef FULLSCREEN_OWN_VERTEX_MAIN
void main() { gl_Position = vec4(fullscreen_corner(), 0.0, 1.0); }
#endif
#endif
