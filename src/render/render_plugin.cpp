#include "render/render_plugin.hpp"

#include <chrono>
#include <unordered_map>

#include "engine/messages.hpp"
#include "render/atmosphere.hpp"
#include "render/log.hpp"
#include "render/post.hpp"
#include "render/prepass.hpp"
#include "render/present.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/screenshot.hpp"
#include "render/shadow_pass.hpp"
#include "render/timings.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

using engine::App;
using engine::World;

namespace {

// The renderer's own state, kept out of the way of other plugins.
struct RendererState {
  PresentPipeline present;
  PostPipeline post;
  PrepassPipeline prepass;
  ScenePipeline scene;
  ShadowPipeline shadows;
  std::unordered_map<std::string, GpuPassTimer> gpu_timers;
  bool ready = false;  // a window, a context and working shaders
};

void run_passes(World& world, RendererState& state, ViewTarget& target, const WindowState& window) {
  const bool timing = world.has_resource<RenderTimingEnabled>();
  PassContext ctx{world, target, window.width, window.height};
  // Passes must not change the pass list while they record.
  for (const RenderPass& pass : world.resource<RenderPasses>()->passes()) {
    GpuPassTimer* gpu = nullptr;
    if (timing) {
      gpu = &state.gpu_timers[pass.name];
      gpu->collect([&](double ms) { record_timing(world, pass_timing_path(pass.name, "elapsed_gpu"), ms); });
      if (!gpu->begin()) gpu = nullptr;
    }
    const auto start = std::chrono::steady_clock::now();
    pass.record(ctx);
    const auto stop = std::chrono::steady_clock::now();
    if (gpu) gpu->end();
    if (timing)
      record_timing(world, pass_timing_path(pass.name, "elapsed_cpu"),
                    std::chrono::duration<double, std::milli>(stop - start).count());
  }
}

}  // namespace

void RenderPlugin::build(App& app) {
  add_window(app, window);
  app.init_resource<ClearColor>();
  app.init_resource<AmbientLight>();
  app.init_resource<SceneStats>();
  app.insert_resource(ViewTarget{});
  app.insert_resource(Screenshots{});

  RenderPasses passes;
  passes.add({kClearPass, [](PassContext& ctx) {
                 const ClearColor* clear = ctx.world.resource<ClearColor>();
                 ctx.target.clear(clear ? clear->linear : ClearColor{}.linear);
               }});
  passes.add({kPresentPass, [](PassContext& ctx) { ctx.world.resource<RendererState>()->present.record(ctx); }});
  passes.add_before(kPresentPass, {kTonemappingPass, [](PassContext& ctx) {
                                     ctx.world.resource<RendererState>()->post.record_tonemapping(ctx);
                                   }});
  passes.add_before(kPresentPass,
                    {kPostPass, [](PassContext& ctx) { ctx.world.resource<RendererState>()->post.record_post(ctx); }});
  passes.add({kPrepass, [](PassContext& ctx) {
                RendererState& state = *ctx.world.resource<RendererState>();
                state.prepass.record(ctx, state.scene);
              }});
  passes.add({kMainOpaquePass, [](PassContext& ctx) { ctx.world.resource<RendererState>()->scene.record_opaque(ctx); }});
  passes.add({kMainTransparentPass,
              [](PassContext& ctx) { ctx.world.resource<RendererState>()->scene.record_transparent(ctx); }});
  passes.add_before(kPrepass, {kShadowPass, [](PassContext& ctx) { ctx.world.resource<RendererState>()->shadows.record(ctx); }});
  app.insert_resource(std::move(passes));

  RendererState& state = app.world.insert_resource(RendererState{});
  if (app.world.has_resource<Window>()) {
    apply_reversed_z_state();
    std::optional<std::string> error;
    if ((error = state.present.init())) {
      log().error("present shader: {}", *error);
    } else if ((error = state.post.init())) {
      log().error("image pass shader: {}", *error);
    } else if ((error = state.scene.init())) {
      log().error("standard material shader: {}", *error);
    } else if ((error = state.prepass.init())) {
      log().error("prepass shader: {}", *error);
    } else if ((error = state.shadows.init())) {
      log().error("shadow caster shader: {}", *error);
    } else {
      state.scene.set_shadow_maps(&state.shadows.maps());
    }
    if (error) app.world.resource<engine::Messages<engine::AppExit>>()->send(engine::AppExit::error(1));
    else state.ready = true;
  }
  add_atmosphere(app);

  app.add_hook(engine::Hook::AfterFrame, render_frame);
  app.add_hook(engine::Hook::Exit, [](App& a) {
    if (auto* shots = a.world.resource<Screenshots>()) shots->wait();
  });
}

void render_frame(App& app) {
  World& world = app.world;
  Screenshots* shots = world.resource<Screenshots>();
  Window* window = world.resource<Window>();
  RendererState* state = world.resource<RendererState>();
  ViewTarget* target = world.resource<ViewTarget>();
  if (!window || !state || !state->ready || !target) {
    // Nothing to draw; requests still get their answer (images in memory are written, the rest fail).
    if (shots) shots->capture(world);
    return;
  }
  const WindowState size = world.resource<WindowState>() ? *world.resource<WindowState>() : window->state();
  target->resize(size.width, size.height);
  state->scene.begin_frame();
  if (target->valid()) run_passes(world, *state, *target, size);
  if (shots) shots->capture(world);  // the back buffer holds this frame's image until the swap
  window->swap();
}

}  // namespace torvane::render
