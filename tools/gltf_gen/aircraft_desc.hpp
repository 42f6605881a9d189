// Aircraft models from readable descriptions (tools/gltf_gen/models/*.aircraft): materials, pictures,
// named nodes and the shapes of each node, in model coordinates, one statement per line. The full
// model and its distant (level-of-detail) model come from the same description: statements marked
// `full` are left out of the distant one, `lod` ones out of the full one, and round shapes get fewer
// sides there.
//
// Statements (numbers are metres, degrees or colour components; '#' starts a comment):
//   segments FULL LOD                   sides of round shapes in the two models
//   picture NAME KIND ARGS...           a picture drawn by program (pictures.hpp)
//   material NAME KEY...                color R G B (sRGB 0..1), alpha A, metallic M, roughness R,
//                                       emissive R G B (linear), strength S, blend, mask CUTOFF,
//                                       double, unlit; textures: base|normal|occlusion|metalrough|glow
//                                       PICTURE [uv1] [nearest] [clamp] [offset U V] [tile U V]
//                                       [rotate DEG] [scale S] (normal scale or occlusion strength)
//   node NAME [parent P] [full|lod]     a node; the shapes that follow belong to it
//   box MAT CX CY CZ HX HY HZ
//   tube MAT X0 Y0 Z0 X1 Y1 Z1 R0 R1 [flat F]
//   ellipsoid MAT CX CY CZ RX RY RZ
//   wheel TYRE HUB CX CY CZ RADIUS WIDTH
//   disc MAT CX CY CZ RADIUS NX NY NZ
//   sheet MAT X Y Z (four corners, counter-clockwise seen from the front) [bulge B] [grid U V]
//   blades MAT CX CY CZ COUNT ROOT LENGTH ROOT_CHORD TIP_CHORD PITCH THICKNESS [tip R G B SHARE]
//          [body R G B]  (vertex colours of the tip and the rest of each blade)
//   loft MAT [inner MAT] [planar S] [wrap S] [open DEG] ... then lines
//        section Z Y HALF_WIDTH TOP BOTTOM [EXPONENT] [open] ... and `end`
//   wing MAT [vertical] [chord -1] [thick T] [camber C] [from A] [to B] [planar S] ... then lines
//        rib X Y Z CHORD [TWIST] ... and `end`
// Options every shape takes: `mirror` (also the shape mirrored to -x), `below MAT NY` (triangles
// facing further down than NY go to MAT), `ao Y0 Y1` (a second texture coordinate set running from
// 0 at height Y1 to 1 at Y0, for occlusion ramps), and `full` or `lod`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "gltf_gen.hpp"

namespace torvane::gltf_gen {

// The model a description gives, full or distant; nothing, with `error` as "SOURCE:LINE: message",
// when the description has a fault.
std::optional<ModelDesc> build_model(const std::string& description, const std::string& source, bool lod, std::string& error);

// The three model files of the simulator from the descriptions in `descriptions`
// (c182.aircraft, spitfire.aircraft) below `asset_dir`: aircraft/c182/c182.glb and c182_lod.glb,
// aircraft/spitfire/spitfire.glb. Each file is written whole or not at all.
bool write_shipped_models(const std::filesystem::path& descriptions, const std::filesystem::path& asset_dir, std::string& error);

}  // namespace torvane::gltf_gen
