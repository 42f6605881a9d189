// One-shot screenshots of the window or of an image, written as PNG files.
//
// Requests go into the `Screenshots` resource queue:
//
//   world.resource<Screenshots>()->request(PrimaryWindow{}, "shots/a.png");
//
// A request made during a frame is captured at the end of that same frame (in the AfterFrame hook,
// after the present pass and before the buffers are swapped), so a window shot shows exactly the image
// of that frame. Pixels are read back as RGBA8 on the main thread; the rows are turned from GL's order
// (row 0 at the bottom) to the file's (row 0 at the top) in read_back_rgba8(), and encoding and writing
// happen on a background thread. Each file is written to a unique temporary file next to it
// ("<name>.tmp.<pid>.<n>") and renamed into place, so a file is either complete or absent. A failure
// removes the temporary, logs the warning "screenshot <path>: <reason>" and counts in
// capture_failures(). The Exit hook waits for every pending write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <epoxy/gl.h>

#include "engine/world.hpp"
#include "render/scene.hpp"

namespace torvane::render {

// The window as presented this frame.
struct PrimaryWindow {};
// A 2D texture, level 0, read as RGBA8. Like everything in GL its row 0 is the bottom row.
struct ImageTexture {
  GLuint texture = 0;
};
// Pixels already in memory: RGBA8, row 0 at the top, width * height * 4 bytes.
struct ImagePixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};
// An image of the renderer as its GPU copy holds it now (the picture a 2D camera last rendered, or
// the uploaded pixels), level 0. Its rows are stored top row first like every image (scene.hpp).
struct ImageAsset {
  Handle<Image> image;
};
using ScreenshotTarget = std::variant<PrimaryWindow, ImageTexture, ImagePixels, ImageAsset>;

struct ScreenshotRequest {
  ScreenshotTarget target;
  std::filesystem::path path;
};

// An RGBA8 image with row 0 at the top.
struct Rgba8Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

class PngWriteQueue;

class Screenshots {
 public:
  Screenshots();
  Screenshots(Screenshots&&) noexcept;
  Screenshots& operator=(Screenshots&&) noexcept;
  ~Screenshots();  // waits for pending writes

  void request(ScreenshotTarget target, std::filesystem::path path);
  size_t queued() const { return requests_.size(); }

  // Reads back every queued target and hands the images to the writer. Called by the renderer with
  // the frame complete and the window's back buffer still unswapped.
  void capture(engine::World& world);
  // Blocks until every write handed over so far has finished (or failed).
  void wait();

 private:
  std::vector<ScreenshotRequest> requests_;
  std::unique_ptr<PngWriteQueue> writer_;
};

// Number of captures that failed (read-back or write) in this process.
size_t capture_failures();

// Reads a GL source back as RGBA8 with row 0 at the top. `window_width/height` are the default
// framebuffer's size. Returns the reason on failure.
std::variant<Rgba8Image, std::string> read_back_rgba8(const PrimaryWindow&, uint32_t window_width, uint32_t window_height);
std::variant<Rgba8Image, std::string> read_back_rgba8(const ImageTexture&);
std::variant<Rgba8Image, std::string> read_back_rgba8(const ImageAsset&);

// Reverses the order of the rows of a tightly packed image, in place.
void flip_rows(std::span<uint8_t> pixels, size_t row_bytes);

// Largest image side the PNG writer accepts.
inline constexpr uint32_t kMaxPngSide = 32768;

// Encodes RGBA8 pixels (row 0 at the top) as a PNG at `path`, through a temporary file in the same
// folder and a rename. Returns the reason on failure; no file and no temporary remain then.
std::optional<std::string> write_png_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                           std::span<const uint8_t> rows_top_first);

}  // namespace torvane::render
