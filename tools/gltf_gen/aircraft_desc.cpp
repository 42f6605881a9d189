/*
 * Reads a line-based text description into a ModelDesc and writes the results as glb files. Line
 * splits a text line into words, and Builder::statement uses them either to record a material,
 * picture or node under its name or to build a Piece that is filed under the current node and a
 * material. Names are resolved while reading, so pictures must come before the materials that use
 * them, and materials and nodes before their shapes. Builder::finish then turns the gathered
 * pieces into meshes. Faults travel as exceptions up to build_model, which puts the source and
 * line number in front.
 */
#include "aircraft_desc.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "pictures.hpp"
#include "shapes.hpp"

namespace torvane::gltf_gen {

namespace {

constexpr float kRadPerDeg = 0.017453292519943295f;

// A description fault, thrown inside the builder and turned into an error text at its edge.
struct Fault {
  std::string message;
};

// The sRGB decoding curve: a straight line near black and a power above it, so 0.5 becomes about
// 0.214. The result is not clamped.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Words of one text line, handed out from front to back. Required words come through word, number
// and point, which throw Fault when one is missing; optional keywords come through take, which
// leaves the position alone on a mismatch so that callers can try several in turn.
class Line {
 public:
  explicit Line(const std::string& text) {
    // Without a '#', find gives npos and substr keeps the whole text. A '#' cuts even inside a
    // word, so "box#1" reads as "box".
    std::istringstream in(text.substr(0, text.find('#')));
    for (std::string w; in >> w;) words_.push_back(w);
  }
  bool empty() const { return words_.empty(); }
  bool done() const { return at_ >= words_.size(); }
  // At the end of the line this refers to a static string, so the reference stays valid and take
  // needs no bounds test of its own.
  const std::string& peek() const {
    static const std::string none;
    return done() ? none : words_[at_];
  }
  std::string word(const char* what) {
    if (done()) throw Fault{std::string("missing ") + what};
    return words_[at_++];
  }
  float number(const char* what) {
    const std::string w = word(what);
    char* end = nullptr;
    const float v = std::strtof(w.c_str(), &end);
    // The whole word must be a finite number: "1.5m" stops at the m, "nan" is not finite, and
    // "1e50" overflows a float to infinity, so all three are faults.
    if (end == w.c_str() || *end != '\0' || !std::isfinite(v)) throw Fault{std::string(what) + " is not a number: " + w};
    return v;
  }
  glm::vec3 point(const char* what) {
    // The parts of one declaration are evaluated from left to right, which keeps the words in x,
    // y, z order.
    const float x = number(what), y = number(what), z = number(what);
    return {x, y, z};
  }
  bool take(const char* keyword) {
    if (peek() != keyword) return false;
    ++at_;
    return true;
  }
  // Marks the line as used up, so the check for leftover words in Builder::statement passes
  // whatever the count.
  std::vector<std::string> rest() {
    std::vector<std::string> out(words_.begin() + std::ptrdiff_t(at_), words_.end());
    at_ = words_.size();
    return out;
  }

 private:
  std::vector<std::string> words_;
  size_t at_ = 0;
};

// Options every shape may carry, read from the end of its line.
struct ShapeOptions {
  bool mirror = false;
  // The other material, and the limit that the y part of a triangle's unit normal must be under to
  // get it.
  std::optional<std::pair<std::string, float>> below;
  // x holds the bottom height and y the top height.
  std::optional<glm::vec2> ao;
  int only = 0;  // 1 full model only, 2 distant model only
};

// State carried from one statement to the next. nodes_, pieces_ and model_.nodes grow together, so
// one node index fits all three; materials_ and pictures_ map names to positions in the lists of
// model_.
class Builder {
 public:
  Builder(bool lod) : lod_(lod) {}

  // The stream and the line counter are passed along because a loft or wing reads further lines
  // itself.
  void statement(Line& l, std::istream& in, int& line_number, const std::string& source) {
    const std::string what = l.word("statement");
    if (what == "segments") {
      const float full = l.number("full sides"), distant = l.number("distant sides");
      // Both numbers are read in either model, so a bad one is reported even where it is not used.
      // The fraction is dropped after clamping: 12.7 gives 12 sides and 1 gives 3. Only shapes
      // further down are affected.
      sides_ = uint32_t(std::clamp(lod_ ? distant : full, 3.0f, 256.0f));
    } else if (what == "picture") {
      const std::string name = l.word("picture name"), kind = l.word("picture kind");
      std::string error;
      ImageDesc image = make_picture(kind, l.rest(), error);
      // A width of zero is the sign that no picture was made, with the reason in error.
      if (image.width == 0) throw Fault{error};
      // The size before push_back is the index of the new image. A name used again points to the
      // later picture from here on, while materials read earlier keep the index they have.
      pictures_[name] = int(model_.images.size());
      model_.images.push_back(std::move(image));
    } else if (what == "material") {
      material(l);
    } else if (what == "node") {
      node(l);
    } else if (what == "loft" || what == "wing") {
      multi_line_shape(what, l, in, line_number, source);
    } else {
      shape(what, l);
    }
    // Option loops stop at the first word they do not know and leave it on the line, so a misspelt
    // option such as "miror" ends up here.
    if (!l.done()) throw Fault{"unexpected words from " + l.peek()};
  }

  // Makes one mesh per node and material, in rising order of material index because the inner map
  // is sorted. Call it once: the pieces are kept, so a second call would append the same meshes
  // again.
  ModelDesc finish() {
    for (size_t n = 0; n < nodes_.size(); ++n) {
      for (auto& [material, piece] : pieces_[n]) {
        if (piece.indices.empty()) continue;
        MeshDesc m;
        m.positions = piece.positions;
        m.normals = piece.normals;
        m.uvs = piece.uvs;
        m.uvs1 = piece.uvs1;
        m.colors = piece.colors;
        m.indices = piece.indices;
        m.material = material;
        model_.nodes[n].meshes.push_back(int(model_.meshes.size()));
        model_.meshes.push_back(std::move(m));
      }
    }
    return model_;
  }

 private:
  int material_index(const std::string& name) {
    auto it = materials_.find(name);
    if (it == materials_.end()) throw Fault{"unknown material " + name};
    return it->second;
  }

  // Takes sampling words in any order until one does not match. That word stays on the line for
  // material() to read as its next key: in "base skin clamp roughness 0.5" the texture ends before
  // roughness.
  TextureDesc texture(Line& l) {
    const std::string name = l.word("picture");
    auto it = pictures_.find(name);
    if (it == pictures_.end()) throw Fault{"unknown picture " + name};
    TextureDesc t;
    t.image = it->second;
    for (;;) {
      if (l.take("uv1")) t.tex_coord = 1;
      else if (l.take("nearest")) t.nearest = true;
      else if (l.take("clamp")) t.clamp = true;
      else if (l.take("offset")) t.offset = glm::vec2(l.number("offset u"), l.number("offset v"));
      else if (l.take("tile")) t.scale_uv = glm::vec2(l.number("tile u"), l.number("tile v"));
      else if (l.take("rotate")) t.rotation = l.number("rotation") * kRadPerDeg;
      else if (l.take("scale")) t.scale = l.number("scale");
      else return t;
    }
  }

  // Keys may come in any order, and a repeated key overwrites its earlier value.
  void material(Line& l) {
    MaterialDesc m;
    m.name = l.word("material name");
    if (materials_.count(m.name)) throw Fault{"material " + m.name + " given twice"};
    while (!l.done()) {
      const std::string key = l.word("material key");
      if (key == "color") {
        const float r = l.number("red"), g = l.number("green"), b = l.number("blue");
        // Only red, green and blue pass through the sRGB curve. Alpha is carried over, so "alpha"
        // works before or after "color".
        m.base_color = glm::vec4(srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), m.base_color.a);
      } else if (key == "alpha") m.base_color.a = l.number("alpha");
      else if (key == "metallic") m.metallic = l.number("metallic");
      else if (key == "roughness") m.roughness = l.number("roughness");
      else if (key == "emissive") m.emissive = l.point("emissive");
      else if (key == "strength") m.emissive_strength = l.number("strength");
      else if (key == "blend") m.alpha_mode = "BLEND";
      else if (key == "mask") {
        m.alpha_mode = "MASK";
        m.alpha_cutoff = l.number("cut-off");
      } else if (key == "double") m.double_sided = true;
      else if (key == "unlit") m.unlit = true;
      else if (key == "base") m.base_color_texture = texture(l);
      else if (key == "normal") m.normal_texture = texture(l);
      else if (key == "occlusion") m.occlusion_texture = texture(l);
      else if (key == "metalrough") m.metallic_roughness_texture = texture(l);
      else if (key == "glow") m.emissive_texture = texture(l);
      else throw Fault{"unknown material key " + key};
    }
    // The name is used here, before the next line moves m away.
    materials_[m.name] = int(model_.materials.size());
    model_.materials.push_back(std::move(m));
  }

  // A node's name ends up either in node_index_ or in skipped_nodes_. Keeping the left-out names
  // lets later lines name them as parents and still catches a name given twice.
  void node(Line& l) {
    NodeDesc n;
    n.name = l.word("node name");
    bool skipped = false;
    for (;;) {
      if (l.take("parent")) {
        const std::string parent = l.word("parent");
        auto it = node_index_.find(parent);
        // A parent must have been read already, so in model_.nodes it stands before its children,
        // an order that glb() depends on.
        if (it == node_index_.end() && !skipped_nodes_.count(parent)) throw Fault{"unknown parent " + parent};
        if (it == node_index_.end()) skipped = true;  // below a node the other model leaves out
        else n.parent = it->second;
      } else if (l.take("full")) {
        // Combined with the earlier value rather than assigned, so that a marker cannot bring back
        // a node whose parent is left out.
        skipped = skipped || lod_;
      } else if (l.take("lod")) {
        skipped = skipped || !lod_;
      } else {
        break;
      }
    }
    if (node_index_.count(n.name) || skipped_nodes_.count(n.name)) throw Fault{"node " + n.name + " given twice"};
    if (skipped) {
      skipped_nodes_.insert({n.name, true});
      // With no current node, emit drops the shapes that follow until the next node that is kept.
      // Their words are still parsed, but their material names are not looked up.
      current_ = -1;
      return;
    }
    current_ = int(nodes_.size());
    node_index_[n.name] = current_;
    nodes_.push_back(n.name);
    pieces_.emplace_back();
    model_.nodes.push_back(std::move(n));
  }

  // Reads options in any order up to the first unknown word. Of several "full" and "lod" words the
  // last one counts.
  ShapeOptions options(Line& l) {
    ShapeOptions o;
    for (;;) {
      if (l.take("mirror")) o.mirror = true;
      else if (l.take("below")) {
        const std::string m = l.word("material");
        o.below = std::pair{m, l.number("facing")};
      } else if (l.take("ao")) {
        const float y0 = l.number("bottom"), y1 = l.number("top");
        o.ao = glm::vec2(y0, y1);
      } else if (l.take("full")) o.only = 1;
      else if (l.take("lod")) o.only = 2;
      else return o;
    }
  }

  // Adds a finished shape to the current node, with its options.
  void emit(const std::string& material, Piece piece, const ShapeOptions& o) {
    if (current_ < 0 || (o.only == 1 && lod_) || (o.only == 2 && !lod_)) return;
    if (o.ao) {
      // The first coordinate is fixed at 0.5 and the second runs down the height: with bottom 0
      // and top 2, a point at y 0.5 gets (2 - 0.5) / 2 = 0.75. Points outside the range are held
      // at 0 or 1.
      piece.uvs1.resize(piece.positions.size());
      for (size_t i = 0; i < piece.positions.size(); ++i)
        piece.uvs1[i] = {0.5f, std::clamp((o.ao->y - piece.positions[i].y) / (o.ao->y - o.ao->x), 0.0f, 1.0f)};
    }
    if (o.mirror) {
      // The copy is taken after the ramp is filled in, so both sides carry the same occlusion
      // coordinates.
      Piece mirrored = piece;
      for (glm::vec3& p : mirrored.positions) p.x = -p.x;
      for (glm::vec3& n : mirrored.normals) n.x = -n.x;
      // Negating x turns each triangle inside out; swapping two corners, 0 1 2 to 0 2 1, turns its
      // front outwards again.
      for (size_t i = 0; i + 2 < mirrored.indices.size(); i += 3) std::swap(mirrored.indices[i + 1], mirrored.indices[i + 2]);
      piece.append(mirrored);
    }
    const int main_material = material_index(material);
    if (!o.below) {
      add(main_material, piece);
      return;
    }
    // Triangles facing down go to the other material.
    const int under = material_index(o.below->first);
    // Both halves keep the full vertex arrays and only the triangles are shared out, so the
    // indices stay valid without renumbering.
    Piece top = piece, bottom = piece;
    top.indices.clear();
    bottom.indices.clear();
    for (size_t i = 0; i + 2 < piece.indices.size(); i += 3) {
      const uint32_t a = piece.indices[i], b = piece.indices[i + 1], c = piece.indices[i + 2];
      // The facing comes from the corners, not from the stored normals, which may be smoothed
      // across neighbours. With a limit of -0.5, a triangle whose n.y / len is -0.8 goes to the
      // other material and an upright one, at 0, stays. Triangles without area have no direction
      // and stay too.
      const glm::vec3 n = glm::cross(piece.positions[b] - piece.positions[a], piece.positions[c] - piece.positions[a]);
      const float len = glm::length(n);
      (len > 0.0f && n.y / len < o.below->second ? bottom : top).indices.insert(
          (len > 0.0f && n.y / len < o.below->second ? bottom : top).indices.end(), {a, b, c});
    }
    add(main_material, top);
    add(under, bottom);
  }

  // Joins shapes of the same node and material into one piece. It needs a current node, which emit
  // has checked, and returns on an empty piece before the map would create an entry for it.
  void add(int material, const Piece& piece) {
    if (piece.indices.empty()) return;
    Piece& target = pieces_[size_t(current_)][material];
    target.append(piece);
  }

  // Each branch reads its fixed words in order and then the common options. A word that no branch
  // knows falls through to the end, so misspelt statements are reported there.
  void shape(const std::string& what, Line& l) {
    if (what == "box") {
      const std::string m = l.word("material");
      const glm::vec3 c = l.point("centre"), h = l.point("half-size");
      // box() and options() may run in either order, since the words for the box have been read
      // above.
      emit(m, box(c, h), options(l));
    } else if (what == "tube") {
      const std::string m = l.word("material");
      const glm::vec3 a = l.point("start"), b = l.point("end");
      const float ra = l.number("start radius"), rb = l.number("end radius");
      const float flat = l.take("flat") ? l.number("flatness") : 1.0f;
      // Tubes get half the sides of other round shapes but no fewer than six: 24 gives 12, and 8
      // gives 6.
      emit(m, tube(a, b, ra, rb, flat, std::max(sides_ / 2, 6u)), options(l));
    } else if (what == "ellipsoid") {
      const std::string m = l.word("material");
      const glm::vec3 c = l.point("centre"), r = l.point("radii");
      emit(m, ellipsoid(c, r, sides_), options(l));
    } else if (what == "wheel") {
      const std::string tyre = l.word("tyre material"), hub = l.word("hub material");
      const glm::vec3 c = l.point("centre");
      const float radius = l.number("radius"), width = l.number("width");
      Piece t, h;
      wheel(c, radius, width, sides_, t, h);
      // The options can be read from the line only once, so both parts of the wheel share this
      // copy.
      const ShapeOptions o = options(l);
      emit(tyre, t, o);
      emit(hub, h, o);
    } else if (what == "disc") {
      const std::string m = l.word("material");
      const glm::vec3 c = l.point("centre");
      const float r = l.number("radius");
      const glm::vec3 n = l.point("normal");
      emit(m, disc(c, r, n, sides_), options(l));
    } else if (what == "sheet" || what == "quad") {
      const std::string m = l.word("material");
      const glm::vec3 p00 = l.point("corner"), p10 = l.point("corner"), p11 = l.point("corner"), p01 = l.point("corner");
      float bulge = 0.0f;
      // A quad is a sheet of a single cell unless "grid" says otherwise.
      uint32_t u = what == "quad" ? 1 : 8, v = what == "quad" ? 1 : 4;
      for (;;) {
        if (l.take("bulge")) bulge = l.number("bulge");
        else if (l.take("grid")) {
          u = uint32_t(std::clamp(l.number("columns"), 1.0f, 64.0f));
          v = uint32_t(std::clamp(l.number("rows"), 1.0f, 64.0f));
        } else break;
      }
      if (lod_) {
        // Halving drops the fraction, so a single column would become zero without the lower
        // limit; 8 by 4 becomes 4 by 2.
        u = std::max(1u, u / 2);
        v = std::max(1u, v / 2);
      }
      emit(m, sheet(p00, p10, p11, p01, bulge, u, v), options(l));
    } else if (what == "blades") {
      const std::string m = l.word("material");
      const glm::vec3 hub = l.point("hub");
      BladeOptions b;
      b.count = uint32_t(std::clamp(l.number("blade count"), 1.0f, 8.0f));
      b.root_radius = l.number("root radius");
      b.length = l.number("length");
      b.root_chord = l.number("root chord");
      b.tip_chord = l.number("tip chord");
      b.pitch = l.number("pitch") * kRadPerDeg;
      b.thickness = l.number("thickness");
      // "tip" and "body" are each tried once, in this order, so "tip" has to come first when both
      // are given.
      if (l.take("tip")) {
        const float r = l.number("red"), g = l.number("green"), bl = l.number("blue");
        b.tip_color = glm::vec4(srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(bl), 1.0f);
        b.tip_share = l.number("tip share");
      }
      if (l.take("body")) {
        const float r = l.number("red"), g = l.number("green"), bl = l.number("blue");
        b.body_color = glm::vec4(srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(bl), 1.0f);
      }
      emit(m, blades(hub, b), options(l));
    } else {
      throw Fault{"unknown statement " + what};
    }
  }

  // Reads the header line, then takes rows from the same stream that build_model loops over, so
  // that loop goes on after "end". The counter is shared by reference to keep line numbers right
  // in both places.
  void multi_line_shape(const std::string& what, Line& l, std::istream& in, int& line_number, const std::string& source) {
    (void)source;
    const std::string m = l.word("material");
    std::optional<std::string> inner;
    LoftOptions lo;
    lo.sides = sides_;
    WingOptions wo;
    wo.points = lod_ ? 7 : 14;
    for (;;) {
      if (what == "loft" && l.take("inner")) inner = l.word("inner material");
      else if (l.take("planar")) {
        // Both option sets are filled because the keyword serves lofts and wings alike; only the
        // set that fits the shape is used.
        lo.planar_uv = wo.planar_uv = true;
        lo.uv_scale = wo.uv_scale = l.number("uv scale");
      } else if (l.take("wrap")) lo.uv_scale = wo.uv_scale = l.number("uv scale");
      else if (what == "loft" && l.take("open")) lo.open_angle = l.number("opening") * kRadPerDeg;
      else if (what == "wing" && l.take("vertical")) wo.vertical = true;
      else if (what == "wing" && l.take("chord")) wo.chord_sign = l.number("chord direction") < 0.0f ? -1.0f : 1.0f;
      else if (what == "wing" && l.take("thick")) wo.thickness = l.number("thickness");
      else if (what == "wing" && l.take("camber")) wo.camber = l.number("camber");
      else if (what == "wing" && l.take("from")) wo.from = l.number("from");
      else if (what == "wing" && l.take("to")) wo.to = l.number("to");
      else break;
    }
    const ShapeOptions o = options(l);
    std::vector<Section> sections;
    std::vector<Rib> ribs;
    for (std::string text; std::getline(in, text);) {
      ++line_number;
      Line row(text);
      // Blank lines and lines with only a comment may stand between rows.
      if (row.empty()) continue;
      const std::string key = row.word("row");
      if (key == "end") break;
      if (what == "loft" && key == "section") {
        Section s;
        s.z = row.number("z");
        s.y = row.number("centre height");
        s.half_width = row.number("half width");
        s.top = row.number("top");
        s.bottom = row.number("bottom");
        // The exponent is optional, so the next word is taken for a number unless it is "open".
        // Rows ending in "2.5 open", "2.5", "open" or neither all parse.
        if (!row.done() && row.peek() != "open") s.exponent = row.number("exponent");
        s.open = row.take("open");
        sections.push_back(s);
      } else if (what == "wing" && key == "rib") {
        Rib r;
        r.leading_edge = row.point("leading edge");
        r.chord = row.number("chord");
        if (!row.done()) r.twist = row.number("twist") * kRadPerDeg;
        ribs.push_back(r);
      } else {
        throw Fault{"unexpected " + key + " in a " + what};
      }
      if (!row.done()) throw Fault{"unexpected words from " + row.peek()};
    }
    if (what == "loft") {
      if (sections.size() < 2) throw Fault{"a loft needs two sections or more"};
      Piece inside;
      // The inner surface is asked for only when an inner material was named; otherwise loft gets
      // a null pointer.
      Piece outside = loft(sections, lo, inner ? &inside : nullptr);
      emit(m, outside, o);
      // The lining keeps the other options, so it is mirrored and limited to one model along with
      // the outside.
      ShapeOptions lining = o;
      lining.below.reset();  // the lining is one colour: its upper part faces down, into the cabin
      if (inner) emit(*inner, inside, lining);
    } else {
      if (ribs.size() < 2) throw Fault{"a wing needs two ribs or more"};
      emit(m, wing(ribs, wo), o);
    }
  }

  bool lod_;
  uint32_t sides_ = 24;
  ModelDesc model_;
  std::map<std::string, int> pictures_, materials_, node_index_;
  // Only the keys matter; the value stored is true throughout.
  std::map<std::string, bool> skipped_nodes_;
  std::vector<std::string> nodes_;
  // Geometry gathered so far, by node index and then by material index.
  std::vector<std::map<int, Piece>> pieces_;
  int current_ = -1;
};

// Writes to a ".part" file beside the target and renames it only after the bytes were accepted, so
// a failed write leaves an existing target as it was.
bool write_whole(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  // The error code is not looked at here: if the directory is missing, the file cannot be opened
  // and the test of the stream below returns false.
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return false;
  }
  // The stream has been closed by the end of its scope, so its buffered bytes are flushed before
  // the file takes its final name.
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

}  // namespace

std::optional<ModelDesc> build_model(const std::string& description, const std::string& source, bool lod, std::string& error) {
  Builder builder(lod);
  std::istringstream in(description);
  int line_number = 0;
  try {
    for (std::string text; std::getline(in, text);) {
      // Counted before parsing and for blank lines too, so the number matches what an editor
      // shows.
      ++line_number;
      Line l(text);
      if (l.empty()) continue;
      builder.statement(l, in, line_number, source);
    }
  } catch (const Fault& f) {
    // For example "c182.aircraft:12: unknown material glas". Only Fault is caught; other
    // exceptions pass through to the caller.
    error = source + ":" + std::to_string(line_number) + ": " + f.message;
    return std::nullopt;
  }
  return builder.finish();
}

// Works through the list in order and stops at the first failure; models written before it stay on
// disk.
bool write_shipped_models(const std::filesystem::path& descriptions, const std::filesystem::path& asset_dir, std::string& error) {
  struct Output {
    const char* description;
    bool lod;
    const char* file;
  };
  const Output outputs[] = {{"c182.aircraft", false, "aircraft/c182/c182.glb"},
                            {"c182.aircraft", true, "aircraft/c182/c182_lod.glb"},
                            {"spitfire.aircraft", false, "aircraft/spitfire/spitfire.glb"}};
  for (const Output& o : outputs) {
    std::ifstream in(descriptions / o.description);
    if (!in) {
      error = "cannot read " + (descriptions / o.description).string();
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto model = build_model(text.str(), o.description, o.lod, error);
    // build_model has already filled in error.
    if (!model) return false;
    if (!write_whole(asset_dir / o.file, glb(*model))) {
      error = "cannot write " + (asset_dir / o.file).string();
      return false;
    }
  }
  return true;
}

}  // namespace torvane::gltf_gen
