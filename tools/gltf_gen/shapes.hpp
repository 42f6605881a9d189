// The shapes our aircraft models are built from, as triangle meshes in model space (metres; the
// description chooses the axes). Every builder appends to a Piece: positions, normals, texture
// coordinates (a second set and vertex colours when asked for) and triangles wound counter-clockwise
// seen from outside.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

namespace torvane::gltf_gen {

struct Piece {
  std::vector<glm::vec3> positions, normals;
  std::vector<glm::vec2> uvs, uvs1;
  std::vector<glm::vec4> colors;
  std::vector<uint32_t> indices;

  uint32_t add(glm::vec3 p, glm::vec3 n, glm::vec2 uv);
  void triangle(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), {a, b, c}); }
  void quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {  // a b c d counter-clockwise
    triangle(a, b, c);
    triangle(a, c, d);
  }
  // Recomputes every normal as the area-weighted mean of the faces around the vertex.
  void smooth_normals();
  // Appends another piece.
  void append(const Piece& other);
};

// One cross-section of a loft: a superellipse around (0, y) in the plane z = `z`, `half_width` to the
// sides, `top` above and `bottom` below its centre; `exponent` 2 is an ellipse, larger is squarer.
// `open` leaves the top of the skin out between two open sections (a cockpit opening).
struct Section {
  float z = 0.0f, y = 0.0f, half_width = 0.0f, top = 0.0f, bottom = 0.0f, exponent = 2.0f;
  bool open = false;
};

struct LoftOptions {
  uint32_t sides = 24;
  float open_angle = 1.1f;  // half-angle (rad) of the skin left out at the top of open sections
  bool planar_uv = false;   // texture coordinates (x, z) × uv_scale instead of (around, along × uv_scale)
  float uv_scale = 1.0f;
};

// A body of revolution-like skin through the sections (in increasing or decreasing z), closed with
// flat caps where a section has size. Returns the outer skin; `inner` (if given) receives the inside
// of the skin of the open part, facing inwards.
Piece loft(const std::vector<Section>& sections, const LoftOptions& options, Piece* inner = nullptr);

// One rib of a lifting surface: leading-edge point, chord length and twist (rad, nose up).
struct Rib {
  glm::vec3 leading_edge{0.0f};
  float chord = 1.0f;
  float twist = 0.0f;
};

struct WingOptions {
  bool vertical = false;     // thickness along x (a fin) instead of y (a wing)
  float chord_sign = 1.0f;   // the chord runs towards +z (1) or -z (-1)
  float thickness = 0.12f;   // of the chord
  float camber = 0.0f;       // of the chord, at 40 % (horizontal surfaces only)
  float from = 0.0f, to = 1.0f;  // the part of the chord this piece covers (control surfaces)
  uint32_t points = 14;      // along each side of the section
  bool planar_uv = false;    // (x, z) × uv_scale, else (chord fraction, span in metres × uv_scale)
  float uv_scale = 1.0f;
};

// A lifting surface through the ribs, closed at both ends and at cut chord lines.
Piece wing(const std::vector<Rib>& ribs, const WingOptions& options);

// A tube from a to b with radii ra and rb. `flat` < 1 squeezes the section across the airflow (+z),
// for streamlined struts. Closed at both ends.
Piece tube(glm::vec3 a, glm::vec3 b, float ra, float rb, float flat, uint32_t sides);

// An axis-aligned box with its centre and half-extents.
Piece box(glm::vec3 centre, glm::vec3 half);

// An ellipsoid with its centre and radii.
Piece ellipsoid(glm::vec3 centre, glm::vec3 radii, uint32_t sides);

// A wheel turning about the x axis: the tyre (rounded) and the two hub faces.
void wheel(glm::vec3 centre, float radius, float width, uint32_t sides, Piece& tyre, Piece& hub);

// A round flat disc facing `normal`.
Piece disc(glm::vec3 centre, float radius, glm::vec3 normal, uint32_t sides);

// A bilinear patch through four corners (p00 lower left, p10 lower right, p11 upper right, p01 upper
// left, counter-clockwise seen from its front), bowed out towards its front by `bulge` in the middle.
Piece sheet(glm::vec3 p00, glm::vec3 p10, glm::vec3 p11, glm::vec3 p01, float bulge, uint32_t columns, uint32_t rows);

// `count` propeller blades around the hub in the plane across the axis (z), blade 0 pointing to +y,
// the others following counter-clockwise about +z. The outer `tip_share` of each blade is coloured
// `tip_color` (vertex colours; white elsewhere).
struct BladeOptions {
  uint32_t count = 3;
  float root_radius = 0.1f, length = 1.0f;
  float root_chord = 0.15f, tip_chord = 0.08f;
  float pitch = 0.4f;            // blade angle at the root (rad), less towards the tip
  float thickness = 0.02f;
  glm::vec4 tip_color{1.0f};
  float tip_share = 0.0f;
  glm::vec4 body_color{1.0f};  // the rest of the blade, when the tip has a colour
};
Piece blades(glm::vec3 hub, const BladeOptions& options);

}  // namespace torvane::gltf_gen
