/*
 * Builds closed and open surfaces as indexed triangle meshes out of rings or grids of vertices. A
 * builder adds its vertices row by row through add, so that an index follows from row and column,
 * and then joins neighbouring rows with quad or triangle. Lofts, wings, tyres, sheets and blades
 * get their normals from smooth_normals once the skin is joined; the other shapes compute theirs
 * directly. Flat ends made by cap bring their own vertices and come after the skin, which keeps
 * the row and column arithmetic valid. No state is kept between calls.
 */
#include "shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace torvane::gltf_gen {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTau = 2.0f * kPi;

// A unit vector perpendicular to v.
glm::vec3 across(glm::vec3 v) {
  // The helper axis must not lie close to v, or the cross product shrinks towards zero and cannot
  // be normalised. A unit v with |y| of 0.9 or more therefore takes x instead of y.
  const glm::vec3 helper = std::abs(v.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
  return glm::normalize(glm::cross(v, helper));
}

// Superellipse point at angle a (0 at the top, turning towards +x), unit size.
glm::vec2 superellipse(float a, float exponent) {
  const float s = std::sin(a), c = std::cos(a);
  // The power bends a circle into |x|^exponent + |y|^exponent = 1, and copysign restores the
  // quadrant that abs removed. Exponent 2 gives e = 1, a plain circle; exponent 4 gives e = 0.5,
  // so the 45 degree point moves from 0.707 out to 0.841 on both axes. The exponent must be above
  // zero.
  const float e = 2.0f / exponent;
  return {std::copysign(std::pow(std::abs(s), e), s), std::copysign(std::pow(std::abs(c), e), c)};
}

// Closes a ring of vertices (counter-clockwise seen along `normal`) with a fan.
void cap(Piece& p, const std::vector<glm::vec3>& ring, glm::vec3 normal) {
  if (ring.size() < 3) return;
  glm::vec3 centre(0.0f);
  for (const glm::vec3& v : ring) centre += v;
  centre /= float(ring.size());
  // The fan has its own centre and its own copy of the ring, so the edge to the skin stays sharp:
  // shared vertices would have to share one normal. The mean of the ring must see every ring edge,
  // or triangles overlap.
  const uint32_t c = p.add(centre, normal, {0.5f, 0.5f});
  const uint32_t first = uint32_t(p.positions.size());
  for (const glm::vec3& v : ring) p.add(v, normal, {0.5f, 0.5f});
  // The modulo joins the last vertex to the first, so the ring must not repeat its start. Four
  // ring vertices give four triangles, the last one using ring vertices 3 and 0.
  for (uint32_t i = 0; i < ring.size(); ++i) p.triangle(c, first + i, first + (i + 1) % uint32_t(ring.size()));
}

// NACA four-digit half thickness at chord fraction x for thickness t.
float naca_half_thickness(float x, float t) {
  // The five coefficients add up to 0 at x = 1, which closes the section at the trailing edge; x =
  // 0 gives 0 as well. For t = 0.12 the value at x = 0.3 is about 0.06, half the full thickness. x
  // must not be negative because of the root.
  return 5.0f * t * (0.2969f * std::sqrt(x) - 0.126f * x - 0.3516f * x * x + 0.2843f * x * x * x - 0.1036f * x * x * x * x);
}

// Height of the mean line at chord fraction x: two parabolas that meet at x = p with height m and
// zero slope. With m = 0.02 and p = 0.4, x = 0.2 gives 0.015. p must lie strictly between 0 and 1,
// since both p and 1 - p are divisors.
float naca_camber(float x, float m, float p) {
  if (m <= 0.0f) return 0.0f;
  return x < p ? m / (p * p) * (2.0f * p * x - x * x) : m / ((1 - p) * (1 - p)) * ((1 - 2 * p) + 2 * p * x - x * x);
}

}  // namespace

// Keeps positions, normals and uvs equally long and returns the index for use in triangles. The
// optional arrays uvs1 and colors are not touched; a caller that uses them has to push a matching
// entry itself.
uint32_t Piece::add(glm::vec3 p, glm::vec3 n, glm::vec2 uv) {
  positions.push_back(p);
  normals.push_back(n);
  uvs.push_back(uv);
  return uint32_t(positions.size() - 1);
}

void Piece::smooth_normals() {
  std::vector<glm::vec3> sum(positions.size(), glm::vec3(0.0f));
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    // The cross product is left at its full length, twice the triangle's area, which is what
    // weights the sum. Corners count by index and not by position, so coincident vertices with
    // separate indices keep separate normals.
    const glm::vec3 n = glm::cross(positions[b] - positions[a], positions[c] - positions[a]);
    sum[a] += n;
    sum[b] += n;
    sum[c] += n;
  }
  for (size_t i = 0; i < positions.size(); ++i) {
    const float len = glm::length(sum[i]);
    // A vertex without any triangle, or with only zero-area ones, keeps the normal it had;
    // dividing by its zero length would give NaN.
    if (len > 0.0f) normals[i] = sum[i] / len;
  }
}

// The optional arrays are handled first, while base still equals this piece's old vertex count.
// The other piece must be a different object, because its ranges are inserted into vectors that
// may reallocate.
void Piece::append(const Piece& other) {
  const uint32_t base = uint32_t(positions.size());
  const auto fill = [&](auto& mine, const auto& theirs, auto value) {
    if (mine.empty() && theirs.empty()) return;
    // Pads the vertices already here before the new values follow. Appending an 88-vertex coloured
    // piece to 100 uncoloured vertices makes 100 white entries and then the 88 given ones. If
    // neither side has the array it stays empty.
    mine.resize(base, value);
    if (theirs.empty()) mine.resize(base + other.positions.size(), value);
    else mine.insert(mine.end(), theirs.begin(), theirs.end());
  };
  fill(uvs1, other.uvs1, glm::vec2(0.0f));
  fill(colors, other.colors, glm::vec4(1.0f));
  positions.insert(positions.end(), other.positions.begin(), other.positions.end());
  normals.insert(normals.end(), other.normals.begin(), other.normals.end());
  uvs.insert(uvs.end(), other.uvs.begin(), other.uvs.end());
  // The appended triangles count from their own vertex 0, so each index moves up by the old vertex
  // count.
  for (uint32_t i : other.indices) indices.push_back(base + i);
  if (!uvs1.empty()) uvs1.resize(positions.size(), glm::vec2(0.0f));
  if (!colors.empty()) colors.resize(positions.size(), glm::vec4(1.0f));
}

// Lays down all rings, joins them except in the opening, smooths, evens out the seam, then adds
// the caps and last the inner skin. The inner skin needs the finished normals for its offset.
// Fewer than two sections give an empty piece and leave `inner` as it was.
Piece loft(const std::vector<Section>& sections, const LoftOptions& o, Piece* inner) {
  Piece p;
  const uint32_t n = std::max(o.sides, 3u);
  const size_t count = sections.size();
  if (count < 2) return p;
  // Only the two ends are compared, so z has to run one way through all sections for the winding
  // to hold along the whole body.
  const bool increasing = sections.back().z > sections.front().z;
  // Rings with a seam column (n + 1 vertices); walked so that the skin faces outwards.
  float along = 0.0f;
  std::vector<std::vector<glm::vec3>> rings(count);
  for (size_t s = 0; s < count; ++s) {
    const Section& sec = sections[s];
    if (s > 0) along += std::abs(sec.z - sections[s - 1].z);
    // Runs to n inclusive: the last vertex repeats the first position but has texture coordinate 1
    // instead of 0, so the texture does not run backwards across the final quad.
    for (uint32_t i = 0; i <= n; ++i) {
      const float a = kTau * float(i) / float(n);
      const glm::vec2 e = superellipse(a, sec.exponent);
      // The upper and lower halves may differ in height. They meet without a step because e.y is 0
      // at the widest line, where either height gives the same point.
      const float half_height = e.y >= 0.0f ? sec.top : sec.bottom;
      const glm::vec3 v(e.x * sec.half_width, sec.y + e.y * half_height, sec.z);
      rings[s].push_back(v);
      const glm::vec2 uv = o.planar_uv ? glm::vec2(v.x, v.z) * o.uv_scale : glm::vec2(float(i) / float(n), along * o.uv_scale);
      p.add(v, glm::vec3(0.0f), uv);
    }
  }
  // Maps ring and column to a vertex index. It holds for skin vertices only, which come first in
  // the piece; cap vertices lie beyond count * (n + 1).
  const auto at = [&](size_t s, uint32_t i) { return uint32_t(s * (n + 1) + i); };
  const auto in_opening = [&](size_t s, uint32_t i) {
    if (!sections[s].open || !sections[s + 1].open) return false;
    const float a0 = kTau * float(i) / float(n), a1 = kTau * float(i + 1) / float(n);
    // Angular distance from the top on either side, so columns just below a full turn count as
    // near as those just above 0. The small tolerance keeps a column lying exactly on the limit.
    // With 24 sides and 1.1 rad, four steps (1.047) fit and five (1.309) do not, so four quads are
    // left out on each side.
    const auto near_top = [&](float a) { return std::min(a, kTau - a) <= o.open_angle + 1e-4f; };
    return near_top(a0) && near_top(a1);
  };
  for (size_t s = 0; s + 1 < count; ++s) {
    for (uint32_t i = 0; i < n; ++i) {
      if (in_opening(s, i)) continue;
      // Angle grows from the top towards +x: seen from outside with z increasing to the viewer's left...
      if (increasing) p.quad(at(s, i), at(s + 1, i), at(s + 1, i + 1), at(s, i + 1));
      else p.quad(at(s, i), at(s, i + 1), at(s + 1, i + 1), at(s + 1, i));
    }
  }
  // Stitch the seam's normals together after smoothing by giving both seam columns the same sums.
  p.smooth_normals();
  for (size_t s = 0; s < count; ++s) {
    const glm::vec3 both = glm::normalize(p.normals[at(s, 0)] + p.normals[at(s, n)]);
    // Vertices in the middle of the opening can belong to no triangle; their normals are zero and
    // the normalised sum is not finite. They are left alone so that no NaN enters the mesh.
    if (std::isfinite(both.x)) p.normals[at(s, 0)] = p.normals[at(s, n)] = both;
  }
  // Caps: the ends facing away from the body.
  const auto ring_of = [&](size_t s) {
    // Leaves out the repeated seam vertex, since cap closes the ring itself and would otherwise
    // add a zero-area triangle.
    std::vector<glm::vec3> r(rings[s].begin(), rings[s].end() - 1);
    return r;
  };
  // A ring runs top, +x, bottom, -x: counter-clockwise seen from -z.
  const glm::vec3 front_normal(0.0f, 0.0f, increasing ? -1.0f : 1.0f);
  // An end that tapers to a point or a line has no area to close and gets no cap.
  if (sections.front().half_width > 0.0f && (sections.front().top + sections.front().bottom) > 0.0f) {
    std::vector<glm::vec3> r = ring_of(0);
    if (!increasing) std::reverse(r.begin(), r.end());
    cap(p, r, front_normal);
  }
  if (sections.back().half_width > 0.0f && (sections.back().top + sections.back().bottom) > 0.0f) {
    std::vector<glm::vec3> r = ring_of(count - 1);
    if (increasing) std::reverse(r.begin(), r.end());
    cap(p, r, -front_normal);
  }
  if (inner) {
    // The inside of the skin around the opening: the same quads, turned inwards, a little inside.
    const uint32_t base = uint32_t(inner->positions.size());
    // Copies the skin vertices of every section, but no cap vertices, so that base + at(s, i)
    // works for the inner piece too. Each is moved 0.015 against its normal. The seam columns move
    // together because their normals were made equal above; otherwise a slit would open there.
    for (size_t v = 0; v < count * (n + 1); ++v) inner->add(p.positions[v] - p.normals[v] * 0.015f, -p.normals[v], p.uvs[v]);
    for (size_t s = 0; s + 1 < count; ++s) {
      // One open end is enough here, so the lining also covers the stretches that lead from a
      // closed section to the opening, where the outer skin is complete.
      if (!sections[s].open && !sections[s + 1].open) continue;
      for (uint32_t i = 0; i < n; ++i) {
        if (in_opening(s, i)) continue;
        if (increasing) inner->quad(base + at(s, i), base + at(s, i + 1), base + at(s + 1, i + 1), base + at(s + 1, i));
        else inner->quad(base + at(s, i), base + at(s + 1, i), base + at(s + 1, i + 1), base + at(s, i + 1));
      }
    }
  }
  return p;
}

// Places one section outline at each rib, joins the outlines along the span, smooths, and then
// closes the flat edges and the two ends with separate vertices. Fewer than two ribs give an empty
// piece. The first and last leading edges must differ, because their difference gives the span
// direction that is normalised below.
Piece wing(const std::vector<Rib>& ribs, const WingOptions& o) {
  Piece p;
  if (ribs.size() < 2) return p;
  const uint32_t k = std::max(o.points, 3u);
  // Chord stations from `from` to `to`, denser towards the leading edge.
  std::vector<float> xs;
  for (uint32_t i = 0; i <= k; ++i) {
    const float t = float(i) / float(k);
    // Cosine spacing puts more stations where the nose curves strongly. Four steps over the full
    // chord give 0, 0.146, 0.5, 0.854 and 1. A piece that starts behind the nose is spaced evenly
    // instead.
    const float cosine = 0.5f * (1.0f - std::cos(kPi * t));
    xs.push_back(o.from + (o.to - o.from) * (o.from <= 0.0f ? cosine : t));
  }
  // The section outline, counter-clockwise: upper side from the trailing end to the leading end, then
  // the lower side back. Each entry: chord fraction and offset across the chord (in chords).
  std::vector<glm::vec2> outline;
  for (uint32_t i = k + 1; i-- > 0;) {
    const float x = xs[i];
    outline.push_back({x, naca_camber(x, o.camber, 0.4f) + naca_half_thickness(x, o.thickness)});
  }
  // At the nose both sides meet in one point, so the lower side skips it and the skin is smooth
  // around the leading edge. A cut piece needs both points. With k = 14 the outline has 29 points
  // in the first case and 30 in the second, where points k and k + 1 face each other across the
  // cut.
  for (uint32_t i = (o.from <= 0.0f ? 1 : 0); i <= k; ++i) {
    const float x = xs[i];
    outline.push_back({x, naca_camber(x, o.camber, 0.4f) - naca_half_thickness(x, o.thickness)});
  }
  const uint32_t m = uint32_t(outline.size());
  // Span direction decides which way round the outline faces outwards.
  const glm::vec3 span = ribs.back().leading_edge - ribs.front().leading_edge;
  const glm::vec3 chord_dir(0.0f, 0.0f, o.chord_sign);
  const glm::vec3 thick_dir = o.vertical ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
  // Lets ribs be listed in either direction. With the chord along +z and thickness along +y the
  // cross product points to -x, so a wing running to +x is flipped and its mirror image to -x is
  // not.
  const bool flip = glm::dot(glm::cross(chord_dir, thick_dir), span) < 0.0f;
  float along = 0.0f;
  std::vector<std::vector<glm::vec3>> sections;
  for (size_t r = 0; r < ribs.size(); ++r) {
    const Rib& rib = ribs[r];
    if (r > 0) along += glm::length(rib.leading_edge - ribs[r - 1].leading_edge);
    // Twist turns the chord about the quarter-chord point, nose up.
    const float c = std::cos(rib.twist), s = std::sin(rib.twist);
    const glm::vec3 chord_axis = chord_dir * c - thick_dir * s;
    const glm::vec3 thick_axis = thick_dir * c + chord_dir * s;
    std::vector<glm::vec3> ring;
    for (const glm::vec2& q : outline) {
      // The quarter-chord point is leading_edge + chord_dir * 0.25 * chord and stays fixed for any
      // twist; only the offsets from it use the turned axes. With zero twist the terms add up to
      // q.x * chord behind the leading edge.
      const glm::vec3 v = rib.leading_edge + chord_axis * ((q.x - 0.25f) * rib.chord) + chord_dir * (0.25f * rib.chord) +
                          thick_axis * (q.y * rib.chord);
      ring.push_back(v);
      const glm::vec2 uv = o.planar_uv ? glm::vec2(v.x, v.z) * o.uv_scale : glm::vec2(q.x, along * o.uv_scale);
      p.add(v, glm::vec3(0.0f), uv);
    }
    sections.push_back(ring);
  }
  for (size_t r = 0; r + 1 < ribs.size(); ++r)
    for (uint32_t i = 0; i + 1 < m; ++i) {
      if (o.from > 0.0f && i == k) continue;  // the cut chord line closes flat below
      const uint32_t a = uint32_t(r * m + i), b = a + 1, c = a + m + 1, d = a + m;
      if (flip) p.quad(a, d, c, b);
      else p.quad(a, b, c, d);
    }
  p.smooth_normals();
  // A flat strip between two ribs through outline points i and j, facing `facing`.
  const auto strip = [&](size_t r, uint32_t i, uint32_t j, glm::vec3 facing) {
    const glm::vec3 a = sections[r][i], b = sections[r][j], c = sections[r + 1][j], d = sections[r + 1][i];
    // Drops strips that have practically no area, such as where both sides of the outline meet at
    // the trailing edge.
    if (glm::length(glm::cross(b - a, d - a)) < 1e-12f) return;
    const uint32_t i0 = p.add(a, facing, {0, 0}), i1 = p.add(b, facing, {1, 0}), i2 = p.add(c, facing, {1, 1}),
                   i3 = p.add(d, facing, {0, 1});
    // The corner order that faces `facing` depends on span direction and chord sign, so it is
    // tested on the actual corners.
    if (glm::dot(glm::cross(b - a, d - a), facing) > 0.0f) p.quad(i0, i1, i2, i3);
    else p.quad(i0, i3, i2, i1);
  };
  // The trailing edge (or the chord line where this piece ends) and a cut leading chord line close flat.
  for (size_t r = 0; r + 1 < ribs.size(); ++r) {
    strip(r, 0, m - 1, chord_dir);
    if (o.from > 0.0f) strip(r, k, k + 1, -chord_dir);
  }
  // Both ends; an outline runs counter-clockwise seen from chord x thickness.
  const glm::vec3 end_normal = glm::normalize(span);
  const glm::vec3 ccw_from = glm::cross(chord_dir, thick_dir);
  std::vector<glm::vec3> first = sections.front(), last = sections.back();
  // The two ends look in opposite directions, so one of the two rings has to be reversed; the span
  // direction decides which.
  if (glm::dot(-end_normal, ccw_from) < 0.0f) std::reverse(first.begin(), first.end());
  if (glm::dot(end_normal, ccw_from) < 0.0f) std::reverse(last.begin(), last.end());
  cap(p, first, -end_normal);
  cap(p, last, end_normal);
  return p;
}

// Two elliptical rings joined by one band of quads, plus a cap at each end whose radius is above
// zero, so a radius of 0 makes a cone. Coincident end points give an empty piece. `flat` has to be
// above zero for the normals to exist all round.
Piece tube(glm::vec3 a, glm::vec3 b, float ra, float rb, float flat, uint32_t sides) {
  Piece p;
  const glm::vec3 axis = b - a;
  const float len = glm::length(axis);
  if (len <= 0.0f) return p;
  const glm::vec3 dir = axis / len;
  // The wide side of a flattened tube lies along the airflow (z), as far as the tube allows.
  glm::vec3 wide = glm::vec3(0, 0, 1) - dir * dir.z;
  // Removing the part of z along the tube leaves nothing when the tube itself runs along z; any
  // perpendicular direction then serves.
  wide = glm::length(wide) > 1e-4f ? glm::normalize(wide) : across(dir);
  const glm::vec3 narrow = glm::cross(dir, wide);
  const uint32_t n = std::max(sides, 3u);
  for (int end = 0; end < 2; ++end) {
    const glm::vec3 c = end ? b : a;
    const float r = end ? rb : ra;
    for (uint32_t i = 0; i <= n; ++i) {
      const float t = kTau * float(i) / float(n);
      const glm::vec3 out = wide * std::cos(t) + narrow * (std::sin(t) * flat);
      // On an ellipse the normal is not the direction from the centre: its components go with the
      // inverse of the half-axes. Here that is cos t and sin t / flat, multiplied through by flat.
      const glm::vec3 normal = glm::normalize(wide * std::cos(t) * flat + narrow * std::sin(t));
      p.add(c + out * r, normal, {float(i) / float(n), float(end) * len});
    }
  }
  for (uint32_t i = 0; i < n; ++i) p.quad(i, i + 1, n + 1 + i + 1, n + 1 + i);
  std::vector<glm::vec3> ring_a, ring_b;
  for (uint32_t i = 0; i < n; ++i) {
    ring_a.push_back(p.positions[i]);
    ring_b.push_back(p.positions[n + 1 + i]);
  }
  // The rings run counter-clockwise about dir, which suits the end at b; the end at a faces the
  // other way. Both are copied without the repeated seam vertex.
  std::reverse(ring_a.begin(), ring_a.end());
  if (ra > 0.0f) cap(p, ring_a, -dir);
  if (rb > 0.0f) cap(p, ring_b, dir);
  return p;
}

Piece box(glm::vec3 c, glm::vec3 h) {
  Piece p;
  const glm::vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int f = 0; f < 6; ++f) {
    const glm::vec3 n = axes[f / 2] * (f % 2 ? -1.0f : 1.0f);
    // n and u change sign together, so v = n x u stays the positive third axis and u, v, n remain
    // right-handed on all six faces. One winding therefore suits them all. Each face has four
    // vertices of its own, which keeps the edges sharp.
    const glm::vec3 u = axes[(f / 2 + 1) % 3] * (f % 2 ? -1.0f : 1.0f), v = glm::cross(n, u);
    const glm::vec3 centre = c + n * glm::abs(glm::dot(h, n));
    const float hu = std::abs(glm::dot(h, u)), hv = std::abs(glm::dot(h, v));
    const uint32_t a = p.add(centre - u * hu - v * hv, n, {0, 1}), b = p.add(centre + u * hu - v * hv, n, {1, 1}),
                   d = p.add(centre + u * hu + v * hv, n, {1, 0}), e = p.add(centre - u * hu + v * hv, n, {0, 0});
    p.quad(a, b, d, e);
  }
  return p;
}

Piece ellipsoid(glm::vec3 c, glm::vec3 r, uint32_t sides) {
  Piece p;
  const uint32_t n = std::max(sides, 4u), rows = std::max(n / 2, 2u);
  for (uint32_t j = 0; j <= rows; ++j) {
    const float phi = kPi * float(j) / float(rows);  // from +y down
    for (uint32_t i = 0; i <= n; ++i) {
      const float t = kTau * float(i) / float(n);
      const glm::vec3 unit(std::sin(phi) * std::cos(t), std::cos(phi), -std::sin(phi) * std::sin(t));
      // Dividing by the radii gives the true surface normal; the direction from the centre would
      // be right only for a sphere. All radii must be non-zero.
      p.add(c + unit * r, glm::normalize(unit / r), {float(i) / float(n), float(j) / float(rows)});
    }
  }
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = j * (n + 1) + i;
      // The pole rows hold n + 1 vertices at practically one point, each with its own texture
      // coordinate, so one triangle of each quad there has next to no area.
      p.quad(a, a + n + 1, a + n + 2, a + 1);
    }
  return p;
}

void wheel(glm::vec3 c, float radius, float width, uint32_t sides, Piece& tyre, Piece& hub) {
  const uint32_t n = std::max(sides, 6u), bend = 6;
  // The limit of 0.35 keeps the shoulders at or above 0.65 of the radius, clear of the rim. Radius
  // 0.4 and width 0.4 give a rounding of 0.14 and a tread from -0.06 to 0.06. A narrow tyre is
  // limited by its half width instead, and the tread shrinks to a line.
  const float half = 0.5f * width, round = std::min(half, 0.35f * radius);
  // The tyre's profile: a flat tread with rounded shoulders down to the rim at 60 % of the radius.
  std::vector<glm::vec2> profile;  // (x across, r)
  for (uint32_t k = 0; k <= bend; ++k) {
    const float a = 0.5f * kPi * float(k) / float(bend);
    profile.push_back({-half + round - round * std::cos(a), radius - round + round * std::sin(a)});
  }
  for (uint32_t k = 0; k <= bend; ++k) {
    const float a = 0.5f * kPi * float(k) / float(bend);
    profile.push_back({half - round + round * std::sin(a), radius - round + round * std::cos(a)});
  }
  // The rim points go in after the shoulders, one at each end, so the profile runs from -x over
  // the tread to +x. The quads below rely on that direction to face outwards.
  profile.insert(profile.begin(), {-half, 0.6f * radius});
  profile.push_back({half, 0.6f * radius});
  const uint32_t m = uint32_t(profile.size());
  for (uint32_t i = 0; i <= n; ++i) {
    const float t = kTau * float(i) / float(n);
    for (const glm::vec2& q : profile)
      tyre.add(c + glm::vec3(q.x, q.y * std::cos(t), q.y * std::sin(t)), glm::vec3(0.0f), {float(i) / float(n) * 8.0f, q.x / width + 0.5f});
  }
  const uint32_t base = 0;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k + 1 < m; ++k) {
      const uint32_t a = base + i * m + k;
      tyre.quad(a, a + m, a + m + 1, a + 1);
    }
  tyre.smooth_normals();
  for (int side = -1; side <= 1; side += 2) {
    // Each hub face sits slightly inside the tyre's side and reaches a little past the rim (0.62
    // against 0.6 of the radius), so no gap shows between them.
    const Piece face = disc(c + glm::vec3(float(side) * half * 0.9f, 0, 0), 0.62f * radius, glm::vec3(float(side), 0, 0), n);
    hub.append(face);
  }
}

Piece disc(glm::vec3 c, float radius, glm::vec3 normal, uint32_t sides) {
  Piece p;
  const glm::vec3 nrm = glm::normalize(normal);
  const glm::vec3 u = across(nrm), v = glm::cross(nrm, u);
  const uint32_t n = std::max(sides, 3u);
  const uint32_t centre = p.add(c, nrm, {0.5f, 0.5f});
  for (uint32_t i = 0; i < n; ++i) {
    const float t = kTau * float(i) / float(n);
    p.add(c + (u * std::cos(t) + v * std::sin(t)) * radius, nrm, {0.5f + 0.5f * std::cos(t), 0.5f - 0.5f * std::sin(t)});
  }
  // The rim starts at index 1, after the centre. No repeated seam vertex is needed, because the
  // texture is laid flat over the disc and does not wrap around it.
  for (uint32_t i = 0; i < n; ++i) p.triangle(centre, 1 + i, 1 + (i + 1) % n);
  return p;
}

Piece sheet(glm::vec3 p00, glm::vec3 p10, glm::vec3 p11, glm::vec3 p01, float bulge, uint32_t columns, uint32_t rows) {
  Piece p;
  const uint32_t nu = std::max(columns, 1u), nv = std::max(rows, 1u);
  // Adds the normals of two opposite corners, so a patch whose corners are not in one plane still
  // gets a balanced front direction.
  const glm::vec3 front = glm::normalize(glm::cross(p10 - p00, p01 - p00) + glm::cross(p11 - p01, p11 - p10));
  for (uint32_t j = 0; j <= nv; ++j) {
    const float v = float(j) / float(nv);
    for (uint32_t i = 0; i <= nu; ++i) {
      const float u = float(i) / float(nu);
      const glm::vec3 flat = glm::mix(glm::mix(p00, p10, u), glm::mix(p01, p11, u), v);
      // The bow is zero along the left and right edges and 0.35 of `bulge` in the middle of the
      // lower and upper ones. A bulge of 0.2 gives 0.07 there and 0.2 in the centre. A single
      // column has vertices only at the two side edges, so it stays unbowed.
      const float bow = bulge * std::sin(kPi * u) * (0.35f + 0.65f * std::sin(kPi * v));
      p.add(flat + front * bow, front, {u, 1.0f - v});
    }
  }
  for (uint32_t j = 0; j < nv; ++j)
    for (uint32_t i = 0; i < nu; ++i) {
      const uint32_t a = j * (nu + 1) + i;
      p.quad(a, a + 1, a + nu + 2, a + nu + 1);
    }
  p.smooth_normals();
  return p;
}

// Builds each blade as a piece of its own, so its indices start at 0 and its normals are smoothed
// alone, then appends it. A count of 0 is treated as 1.
Piece blades(glm::vec3 hub, const BladeOptions& o) {
  Piece p;
  const uint32_t stations = 10;
  const bool colored = o.tip_share > 0.0f;
  for (uint32_t b = 0; b < std::max(o.count, 1u); ++b) {
    const float turn = kTau * float(b) / float(std::max(o.count, 1u));
    const glm::vec3 out(-std::sin(turn), std::cos(turn), 0.0f);  // blade 0 along +y, then counter-clockwise
    const glm::vec3 side = glm::cross(glm::vec3(0, 0, 1), out);  // direction of rotation
    Piece blade;
    // Each station: a thin lens section, chord along `side` turned by the blade angle.
    for (uint32_t s = 0; s <= stations; ++s) {
      const float f = float(s) / float(stations);
      const float r = o.root_radius + o.length * f;
      float chord = glm::mix(o.root_chord, o.tip_chord, f);
      if (s == stations) chord *= 0.6f;  // rounded tip
      // The blade untwists to 0.4 of its root angle: a pitch of 0.4 rad ends at 0.16 rad at the
      // tip.
      const float angle = o.pitch * (1.0f - 0.6f * f);
      const glm::vec3 chord_axis = side * std::cos(angle) + glm::vec3(0, 0, 1) * std::sin(angle);
      const glm::vec3 thick_axis = glm::cross(chord_axis, out);
      const glm::vec3 centre = hub + out * r;
      // Colour is chosen per station, in steps of a tenth of the length. A share of 0.15 colours
      // stations 9 and 10, and the change blends between stations 8 and 9.
      const glm::vec4 colour = f >= 1.0f - o.tip_share ? o.tip_color : o.body_color;
      for (int k = 0; k < 8; ++k) {
        const float t = kTau * float(k) / 8.0f;
        const glm::vec3 v = centre + chord_axis * (0.5f * chord * std::cos(t)) + thick_axis * (0.5f * o.thickness * std::sin(t) * (1.0f - 0.5f * f));
        blade.add(v, glm::vec3(0.0f), {float(k) / 8.0f, f});
        // Either every vertex of the blade gets a colour or none does, which keeps colors as long
        // as positions or empty.
        if (colored) blade.colors.push_back(colour);
      }
    }
    for (uint32_t s = 0; s < stations; ++s)
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t a = s * 8 + k, b2 = s * 8 + (k + 1) % 8;
        blade.quad(a, a + 8, b2 + 8, b2);
      }
    // Close the tip.
    const uint32_t last = stations * 8;
    // The section runs clockwise seen from beyond the tip, so the fan takes its vertices in
    // reverse order to face outwards. It shares the last ring, so smoothing rounds the edge.
    for (uint32_t k = 1; k + 1 < 8; ++k) blade.triangle(last, last + k + 1, last + k);
    blade.smooth_normals();
    p.append(blade);
  }
  return p;
}

}  // namespace torvane::gltf_gen
