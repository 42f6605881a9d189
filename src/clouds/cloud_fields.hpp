// The baked cloud fields in the running application: a background thread bakes the weather map and
// the two noise volumes once at start-up (cloud_noise.hpp) and sends them over a channel;
// `receive_fields` takes them in the first frame after they arrive, keeps CPU copies of the weather
// map and the shape volume for the density model (CloudFields) and hands all three to the cloud
// renderer as textures (cloud_render::CloudTextures). Until then neither resource exists and the
// cloud systems run without clouds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "clouds/cloud_render.hpp"
#include "engine/channel.hpp"
#include "engine/schedule.hpp"

namespace torvane::clouds {

using Bytes = std::vector<std::uint8_t>;

// The one message of the baked-field channel.
struct BakedFields {
  Bytes weather, shape, detail;
};

// Resource: the receiving end of the baked-field channel.
struct FieldBaker {
  engine::Receiver<BakedFields> receiver;
};

// Resource, inserted when the fields arrive: read-only copies shared with the shadow jobs.
struct CloudFields {
  std::shared_ptr<const Bytes> weather;
  std::shared_ptr<const Bytes> shape;
};

// Body of the baker thread: bakes the three fields, logs the time taken and sends them. A field that
// cannot be baked (a worker that cannot start) is logged as a warning and nothing is sent, which
// leaves the sky without clouds. `threads` 0: one per logical processor.
void field_baker_thread(engine::Sender<BakedFields> sender, unsigned threads = 0);

// The three baked fields as the renderer's textures: the weather map (two channels) and the shape and
// detail volumes, all repeating.
cloud_render::CloudTextures cloud_textures(Bytes weather, Bytes shape, Bytes detail);

// Update system (second of the clouds chain).
void receive_fields(engine::SystemContext& ctx);

}  // namespace torvane::clouds
