/*
 * Registers the cockpit display systems and fixes their order. Data is gathered after the controls
 * are read, then the screens are activated, and only then may the drawing systems run. Those share
 * one set, which carries the ordering and the cockpit-view condition for all of them, and they
 * have no order among themselves.
 */
#include "cockpit/avionics.hpp"

#include "cockpit/avionics_data.hpp"
#include "cockpit/mfd.hpp"
#include "cockpit/pfd.hpp"
#include "cockpit/screens.hpp"
#include "cockpit/terrain_map.hpp"
#include "render/gltf.hpp"
#include "render/line_groups.hpp"

namespace torvane::avionics {

namespace {

constexpr const char* kCockpitSet = "torvane::avionics::cockpit_displays";

// Makes a plain system out of a draw function: both template arguments are fixed at compile time,
// so each display gets its own function bound to its own line group. Nothing is drawn while either
// resource is absent.
template <class Group, void (*Draw)(const AvionicsData&, render::LineGroup&)>
void draw_into(engine::SystemContext& ctx) {
  const AvionicsData* data = ctx.world.resource<AvionicsData>();
  render::LineGroups* groups = ctx.world.resource<render::LineGroups>();
  if (data && groups) Draw(*data, groups->group<Group>());
}

}  // namespace

void AvionicsPlugin::build(engine::App& app) {
  auto& groups = app.world.init_resource<render::LineGroups>();
  groups.group<PfdGizmos>();
  groups.group<MfdGizmos>();
  app.init_resource<AvionicsData>();
  app.init_resource<MapState>();
  app.add_system(engine::Label::Startup, engine::system("torvane::avionics::setup_screens", setup_screens));

  app.add_chain(engine::Label::Update,
                {engine::system("torvane::avionics::gather_data", gather_data).after("torvane::flight::read_controls"),
                 engine::system("torvane::avionics::activate_screens", activate_screens)});
  // A system that draws on the screens must join this set, or it would also run outside the
  // cockpit view and possibly before activation.
  app.configure_set(engine::Label::Update, engine::set(kCockpitSet)
                                               .after("torvane::avionics::activate_screens")
                                               .run_if([](engine::SystemContext& ctx) { return in_cockpit(ctx.world); }));
  app.add_system(engine::Label::Update, engine::system("torvane::avionics::update_horizon", update_horizon).in_set(kCockpitSet));
  app.add_system(engine::Label::Update,
                 engine::system("torvane::avionics::draw_pfd", draw_into<PfdGizmos, draw_pfd>).in_set(kCockpitSet));
  app.add_system(engine::Label::Update,
                 engine::system("torvane::avionics::draw_mfd", draw_into<MfdGizmos, draw_mfd>).in_set(kCockpitSet));
  app.add_system(engine::Label::Update,
                 engine::system("torvane::avionics::update_terrain_map", update_terrain_map).in_set(kCockpitSet));

  app.world.observe_event(render::kSceneReady, attach_screens);
}

}  // namespace torvane::avionics
