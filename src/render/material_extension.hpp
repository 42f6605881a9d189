// Typed access to a material extension's uniform block.
//
// An extension is a plain struct laid out exactly as its GLSL block (std140) that names its fragment
// stage: `static constexpr const char* kFragmentShader = "<stem>";`. These helpers make an extended
// material from a base and an extension value, and read and write the extension of an existing one.
#pragma once

#include <cstring>
#include <memory>
#include <type_traits>

#include "render/scene.hpp"

namespace torvane::render {

template <class Ext>
void write_extension(ExtendedMaterial& material, const Ext& ext) {
  static_assert(std::is_trivially_copyable_v<Ext>);
  material.uniform.resize(sizeof(Ext));
  std::memcpy(material.uniform.data(), &ext, sizeof(Ext));
}

// The extension's current value; a value-initialised one when the block does not hold one.
template <class Ext>
Ext read_extension(const ExtendedMaterial& material) {
  static_assert(std::is_trivially_copyable_v<Ext>);
  Ext ext{};
  if (material.uniform.size() == sizeof(Ext)) std::memcpy(&ext, material.uniform.data(), sizeof(Ext));
  return ext;
}

template <class Ext>
Handle<ExtendedMaterial> make_extended(const StandardMaterial& base, const Ext& ext) {
  auto material = std::make_shared<ExtendedMaterial>();
  material->base = base;
  material->fragment_shader = Ext::kFragmentShader;
  write_extension(*material, ext);
  return material;
}

}  // namespace torvane::render
