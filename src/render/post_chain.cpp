/*
 * Registers the camera effects around the prepass and tonemapping passes and owns the pipelines
 * that draw them. The pipelines live together in one world resource, which each pass looks up when
 * it runs. Passes are registered even when nothing can be drawn; a shared ready flag, set at the
 * end of a successful setup, decides whether they do any work.
 */
#include "render/post_chain.hpp"

#include "engine/messages.hpp"
#include "render/auto_exposure.hpp"
#include "render/bloom.hpp"
#include "render/edge_aa.hpp"
#include "render/prepass.hpp"
#include "render/smaa.hpp"
#include "render/taa.hpp"
#include "render/log.hpp"
#include "render/view_target.hpp"
#include "render/window.hpp"

namespace torvane::render {

namespace {

struct PostChain {
  TaaPipeline taa;
  EdgeAaPipeline edge_aa;
  SmaaPipeline smaa;
  BloomPipeline bloom;
  AutoExposurePipeline auto_exposure;
  bool ready = false;
};

template <class Fn>
RenderPass pass(const char* name, Fn fn) {
  // The resource is looked up on each run rather than captured, since the passes are registered
  // before it is inserted.
  return {name, [fn](PassContext& ctx) {
            PostChain* chain = ctx.world.resource<PostChain>();
            if (chain && chain->ready) fn(*chain, ctx);
          }};
}

}  // namespace

void add_post_chain(engine::App& app) {
  // RenderPasses must already be a resource, as the pointer is dereferenced unchecked.
  RenderPasses& passes = *app.world.resource<RenderPasses>();
  passes.add_before(kPrepass, pass(kTaaJitterPass, [](PostChain& c, PassContext& ctx) { c.taa.record_jitter(ctx); }));
  passes.add_before(kTonemappingPass, pass(kTaaPass, [](PostChain& c, PassContext& ctx) { c.taa.record(ctx); }));
  passes.add_before(kTonemappingPass, pass(kBloomPass, [](PostChain& c, PassContext& ctx) { c.bloom.record(ctx); }));
  passes.add_before(kTonemappingPass, pass(kAutoExposurePass, [](PostChain& c, PassContext& ctx) { c.auto_exposure.record(ctx); }));

  // Each pass from here on is anchored to the one before it, because the SMAA steps must run as
  // edges, weights, blend.
  passes.add_after(kTonemappingPass, pass(kFxaaPass, [](PostChain& c, PassContext& ctx) { c.edge_aa.record(ctx); }));
  passes.add_after(kFxaaPass, pass(kSmaaEdgesPass, [](PostChain& c, PassContext& ctx) { c.smaa.record_edges(ctx); }));
  passes.add_after(kSmaaEdgesPass, pass(kSmaaWeightsPass, [](PostChain& c, PassContext& ctx) { c.smaa.record_weights(ctx); }));
  passes.add_after(kSmaaWeightsPass, pass(kSmaaBlendPass, [](PostChain& c, PassContext& ctx) { c.smaa.record_blend(ctx); }));

  PostChain& chain = app.world.insert_resource(PostChain{});
  // Without a window the chain stays in the world with ready false, so its passes do nothing.
  if (!app.world.has_resource<Window>()) return;
  std::optional<std::string> error;
  // The first failure ends the sequence: one error is logged and the later pipelines are not
  // initialised.
  if ((error = chain.taa.init())) log().error("temporal anti-aliasing shader: {}", *error);
  else if ((error = chain.bloom.init())) log().error("bloom shader: {}", *error);
  else if ((error = chain.auto_exposure.init())) log().error("automatic exposure shader: {}", *error);
  // ready stays false here, so frames drawn before the exit skip these effects.
  if (error) app.world.resource<engine::Messages<engine::AppExit>>()->send(engine::AppExit::error(1));
  else chain.ready = true;
}

}  // namespace torvane::render
