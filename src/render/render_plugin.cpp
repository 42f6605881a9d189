/*
 * Sets up the renderer's pass list and shaders at startup and then draws a frame from the
 * AfterFrame hook. The passes find their pipelines in the RendererState resource, while what
 * belongs to one view travels in the PassContext. A frame goes through the 2D cameras, the texture
 * cameras in order and the window, then sums the draw counts, captures screenshots and swaps.
 * Views of texture cameras live across frames in a map and are dropped in the first frame that
 * does not list their camera.
 */
#include "render/render_plugin.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>

#include "engine/messages.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/atmosphere.hpp"
#include "render/camera_2d.hpp"
#include "render/log.hpp"
#include "render/post.hpp"
#include "render/post_chain.hpp"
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
using engine::Entity;
using engine::World;

namespace {

// A camera that renders into a texture: its own view target and state, and a framebuffer onto the
// texture it is given this frame.
struct TextureView {
  ViewTarget target;
  ViewState state;
  gl::Framebuffer output;
  GLuint output_texture = 0;
  uint32_t output_width = 0, output_height = 0;
  std::string label;  // of its timings: render/<label>/<pass>/...
  // RendererState::frame when the camera was last listed; render_frame() erases views whose value
  // is not the current frame.
  uint64_t drawn_frame = 0;
};

// The renderer's own state, kept out of the way of other plugins.
struct RendererState {
  Camera2dPipeline camera_2d;
  PresentPipeline present;
  PostPipeline post;
  PrepassPipeline prepass;
  ScenePipeline scene;
  ShadowPipeline shadows;
  // Keyed by the full timing name, label included, so the same pass in two differently labelled
  // views has two timers.
  std::unordered_map<std::string, GpuPassTimer> gpu_timers;
  std::map<Entity, TextureView> texture_views;
  ViewState window_state;  // of window_camera
  Entity window_camera = Entity::null();
  uint64_t frame = 0;
  bool warned_window_cameras = false;
  bool ready = false;  // a window, a context and working shaders
};

// A slash in the name would add a level to the timing path, so such a name is passed over like an
// empty one: a camera with index 7 is then labelled "camera7".
std::string timing_label(World& world, Entity camera) {
  if (const auto* name = world.get<engine::Name>(camera); name && !name->value.empty() &&
                                                        name->value.find('/') == std::string::npos)
    return name->value;
  return "camera" + std::to_string(camera.index);
}

// Runs `record`, with its CPU and GPU times recorded under `name` when timings are on.
template <class Fn>
void timed(World& world, RendererState& state, const std::string& name, Fn&& record) {
  const bool timing = world.has_resource<RenderTimingEnabled>();
  GpuPassTimer* gpu = nullptr;
  if (timing) {
    gpu = &state.gpu_timers[name];
    // Fetches measurements that finished since the last call, before a new one begins; the GPU
    // time recorded now therefore belongs to earlier work, unlike the CPU time below.
    gpu->collect([&](double ms) { record_timing(world, pass_timing_path(name, "elapsed_gpu"), ms); });
    // When no measurement could begin, the null pointer keeps end() from being called without its
    // begin(). The pass itself still runs.
    if (!gpu->begin()) gpu = nullptr;
  }
  const auto start = std::chrono::steady_clock::now();
  record();
  const auto stop = std::chrono::steady_clock::now();
  if (gpu) gpu->end();
  if (timing)
    record_timing(world, pass_timing_path(name, "elapsed_cpu"), std::chrono::duration<double, std::milli>(stop - start).count());
}

void run_passes(PassContext& ctx, RendererState& state, const std::string& label) {
  // Runs once per view, not once per frame; the counts that add up over the whole frame are reset
  // separately in render_frame().
  state.scene.begin_frame();
  // Passes must not change the pass list while they record.
  for (const RenderPass& pass : ctx.world.resource<RenderPasses>()->passes())
    timed(ctx.world, state, label.empty() ? pass.name : label + "/" + pass.name, [&] { pass.record(ctx); });
}

// Samples per pixel of a camera's scene passes (its Msaa; one without).
uint32_t camera_samples(World& world, Entity camera) {
  const Msaa* msaa = camera.is_null() ? nullptr : world.get<Msaa>(camera);
  return msaa ? msaa->samples : 1;
}

// Points the view's output framebuffer at this frame's texture; false when it cannot be drawn into.
bool attach_output(TextureView& view, const RenderTarget& target) {
  // The framebuffer is kept while texture name and size stay the same. A texture recreated at
  // another size may get the same name back, which is why the size is compared too.
  if (view.output && view.output_texture == target.texture && view.output_width == target.width &&
      view.output_height == target.height)
    return true;
  view.output = gl::create_framebuffer();
  view.output_texture = target.texture;
  view.output_width = target.width;
  view.output_height = target.height;
  glNamedFramebufferTexture(view.output.id(), GL_COLOR_ATTACHMENT0, target.texture, 0);
  glNamedFramebufferDrawBuffer(view.output.id(), GL_COLOR_ATTACHMENT0);
  if (glCheckNamedFramebufferStatus(view.output.id(), GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    log().warn("camera target texture {} ({}x{}) cannot be drawn into", target.texture, target.width, target.height);
    // Without a framebuffer the test at the top fails next frame, so the attachment is tried again
    // even if the target has not changed.
    view.output.reset();
    return false;
  }
  return true;
}

}  // namespace

FrameCameras frame_cameras(World& world) {
  FrameCameras out;
  std::vector<std::pair<int, Entity>> textures;
  world.query<Camera3d, engine::GlobalTransform, Projection>().each(
      [&](Entity e, Camera3d& camera, engine::GlobalTransform&, Projection&) {
        if (!camera.active) return;
        if (const RenderTarget* target = world.get<RenderTarget>(e)) {
          // A camera whose target is not usable yet is left out altogether; it does not fall back
          // to drawing into the window.
          if (target->texture != 0 && target->width > 0 && target->height > 0) textures.emplace_back(camera.order, e);
          return;
        }
        ++out.window_cameras;
        out.window = e;
      });
  // The query leaves the last camera it met in `window`. With two of them that would be an
  // arbitrary pick, so the window gets none.
  if (out.window_cameras != 1) out.window = Entity::null();
  // Pairs compare by order first and entity second, so cameras with orders 1, 0, 1 are drawn as 0,
  // 1, 1, and the two equal ones keep the same sequence from frame to frame.
  std::sort(textures.begin(), textures.end());
  for (const auto& [order, e] : textures) out.textures.push_back(e);
  return out;
}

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
  // RendererState is inserted further down, after the list is complete, so the passes look it up
  // when they run and hold no reference to it.
  passes.add({kPresentPass, [](PassContext& ctx) { ctx.world.resource<RendererState>()->present.record(ctx); }});
  passes.add_before(kPresentPass, {kTonemappingPass, [](PassContext& ctx) {
                                     ctx.world.resource<RendererState>()->post.record_tonemapping(ctx);
                                   }});
  // Added after tonemapping and likewise before present, which gives tonemapping, post, present.
  passes.add_before(kPresentPass,
                    {kPostPass, [](PassContext& ctx) { ctx.world.resource<RendererState>()->post.record_post(ctx); }});
  passes.add({kPrepass, [](PassContext& ctx) {
                RendererState& state = *ctx.world.resource<RendererState>();
                state.prepass.record(ctx, state.scene);
              }});
  passes.add({kMainOpaquePass, [](PassContext& ctx) { ctx.world.resource<RendererState>()->scene.record_opaque(ctx); }});
  passes.add({kMainTransparentPass,
              [](PassContext& ctx) { ctx.world.resource<RendererState>()->scene.record_transparent(ctx); }});
  passes.add_after(kMainTransparentPass, {kResolvePass, [](PassContext& ctx) { ctx.target.resolve(); }});
  passes.add_before(kPrepass, {kShadowPass, [](PassContext& ctx) { ctx.world.resource<RendererState>()->shadows.record(ctx); }});
  app.insert_resource(std::move(passes));

  RendererState& state = app.world.insert_resource(RendererState{});
  // Without a window there is no GL context to build shaders in. `ready` then stays false, and
  // render_frame() just answers screenshot requests.
  if (app.world.has_resource<Window>()) {
    apply_reversed_z_state();
    std::optional<std::string> error;
    // The assignments in the conditions stop the chain at the first failure: later pipelines are
    // not initialised, and `error` still holds the reason when it is tested below.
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
    } else if ((error = state.camera_2d.init())) {
      log().error("2D camera shader: {}", *error);
    } else {
      // The pointer leads into the RendererState already stored in the world, not into the
      // temporary it was inserted from.
      state.scene.set_shadow_maps(&state.shadows.maps());
    }
    if (error) app.world.resource<engine::Messages<engine::AppExit>>()->send(engine::AppExit::error(1));
    else state.ready = true;
  }
  add_atmosphere(app);
  add_post_chain(app);

  app.add_hook(engine::Hook::AfterFrame, render_frame);
  add_line_groups(app);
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
  const FrameCameras cameras = frame_cameras(world);
  ++state->frame;
  // Reset once here and not per view, so the statistics at the end cover the texture cameras and
  // the window together.
  state->scene.reset_counts();
  state->shadows.reset_counts();

  // The 2D cameras' images first, since the 3D views may show them; then cameras with texture targets.
  timed(world, *state, kCamera2dPass, [&] { state->camera_2d.record(world); });
  for (const Entity camera : cameras.textures) {
    const RenderTarget& output = *world.get<RenderTarget>(camera);
    // Creates the view the first time a camera is listed. Later frames find the same target and
    // state again, which is what lets history carry over.
    TextureView& view = state->texture_views[camera];
    if (view.label.empty()) view.label = timing_label(world, camera);
    // Marked before anything can fail: a camera whose texture cannot be drawn into this frame is
    // skipped but keeps its view and state.
    view.drawn_frame = state->frame;
    if (!attach_output(view, output)) continue;
    view.target.resize(output.width, output.height, camera_samples(world, camera));
    if (!view.target.valid()) continue;
    PassContext ctx{world, view.target, size.width, size.height, camera,
                    ViewOutput{view.output.id(), output.width, output.height, false}, &view.state};
    run_passes(ctx, *state, view.label);
  }
  // A camera that is inactive for a single frame loses its view here, history included, and starts
  // afresh when it returns. A view last marked in frame 41 goes in frame 42.
  std::erase_if(state->texture_views, [&](const auto& entry) { return entry.second.drawn_frame != state->frame; });

  // Then the window.
  if (cameras.window_cameras > 1 && !state->warned_window_cameras)
    log().warn("{} active 3D cameras draw into the window; it shows none of them", cameras.window_cameras);
  // Warns once per spell: with 2, 2, 1, 2 cameras in successive frames, the first and the fourth
  // log.
  state->warned_window_cameras = cameras.window_cameras > 1;
  // The state describes one camera's past. Kept across a switch, it would have motion vectors
  // compare the new camera with the old one's previous view. Changing to or from no camera resets
  // it as well.
  if (cameras.window != state->window_camera) {
    state->window_state = ViewState{};
    state->window_camera = cameras.window;
  }
  // A null camera gets one sample per pixel, and the passes still run for it, so the window is
  // cleared and presented even with nothing to show.
  target->resize(size.width, size.height, camera_samples(world, cameras.window));
  if (target->valid()) {
    // Framebuffer 0 is the window's own back buffer.
    PassContext ctx{world, *target, size.width, size.height, cameras.window,
                    ViewOutput{0, size.width, size.height, true}, &state->window_state};
    run_passes(ctx, *state, "");
  }
  if (SceneStats* stats = world.resource<SceneStats>()) {
    stats->draw_calls = state->scene.counts().draws + state->shadows.counts().draws;
    stats->triangles = state->scene.counts().triangles + state->shadows.counts().triangles;
  }
  if (shots) shots->capture(world);  // the back buffer holds this frame's image until the swap
  window->swap();
}

}  // namespace torvane::render
