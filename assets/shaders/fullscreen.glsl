// The vertex stage of the full-screen image passes: one triangle covering the screen, (-1, -1),
// (3, -1), (-1, 3), with no vertex data (draw three vertices with an empty vertex array).
#ifdef VERTEX
void main() {
  const vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
#endif
