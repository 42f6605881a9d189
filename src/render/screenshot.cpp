/*
 * Turns queued screenshot requests into PNG files in two stages. Screenshots::capture runs on the
 * thread that owns the GL context, gets RGBA8 pixels for each request and submits them to
 * PngWriteQueue, whose single thread encodes and writes them through write_png_rgba8. Failures of
 * either stage end in report_failure, which logs them and raises a process-wide counter. The
 * queue's mutex guards the state shared by the two threads; reading and encoding pixels happen
 * outside it.
 */
#include "render/screenshot.hpp"

#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "render/log.hpp"
#include "render/scene_gpu.hpp"
#include "render/window.hpp"

namespace torvane::render {

namespace {

// Raised from both the capturing and the writing thread. Relaxed order is enough because no other
// data is published through it.
std::atomic<size_t> g_capture_failures{0};
std::atomic<uint64_t> g_temp_counter{0};

void report_failure(const std::filesystem::path& path, std::string_view reason) {
  log().warn("screenshot {}: {}", path.string(), reason);
  g_capture_failures.fetch_add(1, std::memory_order_relaxed);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Creates a new, empty temporary file next to `path`. Never reuses an existing name.
FILE* create_temporary(const std::filesystem::path& path, std::filesystem::path& temp, std::string& error) {
  // Only a name that is already taken leads to another try, for example one left by an earlier
  // process with the same id; other errors end the search at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path;
    temp += fmt::format(".tmp.{}.{}", long(getpid()), g_temp_counter.fetch_add(1, std::memory_order_relaxed));
    if (FILE* f = std::fopen(temp.c_str(), "wbx")) return f;  // "x": fail if it exists
    if (errno != EEXIST) {
      error = fmt::format("cannot create {}: {}", temp.string(), errno_text(errno));
      return nullptr;
    }
  }
  error = "cannot find a free temporary name next to " + path.string();
  return nullptr;
}

}  // namespace

size_t capture_failures() { return g_capture_failures.load(std::memory_order_relaxed); }

void flip_rows(std::span<uint8_t> pixels, size_t row_bytes) {
  if (row_bytes == 0) return;
  const size_t rows = pixels.size() / row_bytes;
  // The check on rows avoids wrapping below zero for an empty image. With 5 rows it swaps 0 with 4
  // and 1 with 3, and row 2 stays.
  for (size_t top = 0, bottom = rows ? rows - 1 : 0; top < bottom; ++top, --bottom)
    std::swap_ranges(pixels.begin() + std::ptrdiff_t(top * row_bytes), pixels.begin() + std::ptrdiff_t((top + 1) * row_bytes),
                     pixels.begin() + std::ptrdiff_t(bottom * row_bytes));
}

std::optional<std::string> write_png_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                           std::span<const uint8_t> rows_top_first) {
  if (path.empty()) return "empty path";
  // The side limit also keeps the row stride within png_int_32: 32768 * 4 = 131072.
  if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide)
    return fmt::format("image size {}x{} out of range", width, height);
  // Widened before multiplying, since the largest image takes 32768 * 32768 * 4 = 2^32 bytes, one
  // more than 32 bits can hold.
  const size_t expected = size_t(width) * height * 4;
  if (rows_top_first.size() != expected)
    return fmt::format("{}x{} RGBA8 needs {} bytes, got {}", width, height, expected, rows_top_first.size());

  std::filesystem::path temp;
  std::string error;
  FILE* file = create_temporary(path, temp, error);
  if (!file) return error;

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  // A positive stride means the first row in memory is the top row of the image.
  if (!png_image_write_to_stdio(&image, file, 0, rows_top_first.data(), png_int_32(width * 4), nullptr))
    error = std::string("PNG encoding failed: ") + image.message;
  png_image_free(&image);
  // From here each step runs only if no earlier one failed, so the first error is the one
  // returned.
  if (error.empty() && std::fflush(file) != 0) error = "write failed: " + errno_text(errno);
  // The data is pushed to disk before the rename, so that after a crash the final name does not
  // stand for contents still unwritten.
  if (error.empty() && ::fsync(fileno(file)) != 0) error = "write failed: " + errno_text(errno);
  // The file is closed even after an error; the close is evaluated first in the condition for that
  // reason.
  if (std::fclose(file) != 0 && error.empty()) error = "write failed: " + errno_text(errno);

  std::error_code ec;
  if (error.empty()) {
    // The temporary lies in the same folder, so this stays within one file system and replaces an
    // existing file in one step.
    std::filesystem::rename(temp, path, ec);
    if (ec) error = fmt::format("cannot rename {} into place: {}", temp.filename().string(), ec.message());
  }
  if (!error.empty()) {
    std::filesystem::remove(temp, ec);
    return error;
  }
  return std::nullopt;
}

std::variant<Rgba8Image, std::string> read_back_rgba8(const PrimaryWindow&, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return std::string("the window has no pixels (minimised?)");
  Rgba8Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  // With a pack buffer bound, GL would take the pointer below as an offset into that buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // Rows must be tightly packed to fit the vector. An alignment of 8 would pad a row of 3 pixels
  // from 12 to 16 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  // The window is opaque whatever alpha its framebuffer may or may not store.
  for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  flip_rows(image.pixels, size_t(width) * 4);
  return image;
}

namespace {

// Level 0 of a 2D texture as RGBA8, rows in GL's order.
std::variant<Rgba8Image, std::string> read_texture(GLuint texture) {
  if (texture == 0 || !glIsTexture(texture)) return fmt::format("{} is not a texture", texture);
  GLint target = 0, width = 0, height = 0;
  glGetTextureParameteriv(texture, GL_TEXTURE_TARGET, &target);
  // The buffer below is sized for one 2D level; an array or cube map would return several layers.
  if (target != GL_TEXTURE_2D) return fmt::format("texture {} is not a 2D texture", texture);
  glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &width);
  glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_HEIGHT, &height);
  if (width <= 0 || height <= 0) return fmt::format("texture {} has no pixels", texture);
  Rgba8Image image{uint32_t(width), uint32_t(height), std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(image.pixels.size()), image.pixels.data());
  return image;
}

}  // namespace

std::variant<Rgba8Image, std::string> read_back_rgba8(const ImageTexture& source) {
  auto result = read_texture(source.texture);
  // A failure reason passes through unchanged; only an image is flipped.
  if (auto* image = std::get_if<Rgba8Image>(&result)) flip_rows(image->pixels, size_t(image->width) * 4);
  return result;
}

std::variant<Rgba8Image, std::string> read_back_rgba8(const ImageAsset& source) {
  if (!source.image) return std::string("no image");
  const GpuImage& gpu = upload(*source.image);
  if (!gpu.valid()) return std::string("the image has no GPU copy");
  return read_texture(gpu.texture.id());  // already top row first
}

// Writes PNG files on one background thread, in the order they were handed over.
class PngWriteQueue {
 public:
  struct Job {
    std::filesystem::path path;
    Rgba8Image image;
  };

  ~PngWriteQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();  // the thread finishes the queue first
  }

  // Starts the thread at the first job. If that fails once, this and later jobs are written on the
  // caller's thread, after the lock is released.
  void submit(Job job) {
    {
      std::unique_lock lock(mutex_);
      if (!thread_.joinable() && !thread_failed_) {
        try {
          thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
          thread_failed_ = true;
          log().warn("cannot start the screenshot writer thread ({}); writing on the main thread", e.what());
        }
      }
      if (thread_.joinable()) {
        queue_.push_back(std::move(job));
        ++outstanding_;
        lock.unlock();
        work_.notify_one();
        return;
      }
    }
    write(job);
  }

  void wait() {
    std::unique_lock lock(mutex_);
    // Counts jobs rather than testing queue_, because the job being written has already left the
    // queue.
    idle_.wait(lock, [&] { return outstanding_ == 0; });
  }

 private:
  static void write(const Job& job) {
    if (auto error = write_png_rgba8(job.path, job.image.width, job.image.height, job.image.pixels))
      report_failure(job.path, *error);
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A stop request alone does not end the loop: jobs still queued are taken first, and the
      // return below needs an empty queue.
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to write
      Job job = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked while encoding, so submit does not wait for a slow write.
      lock.unlock();
      write(job);
      lock.lock();
      // Lowered after the write, successful or not, so wait() cannot return while a file is still
      // in progress.
      --outstanding_;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, idle_;
  std::deque<Job> queue_;
  size_t outstanding_ = 0;
  bool stopping_ = false;
  bool thread_failed_ = false;
  std::thread thread_;
};

// These members are defined here because the header only declares PngWriteQueue, and unique_ptr
// needs the full type to destroy it.
Screenshots::Screenshots() : writer_(std::make_unique<PngWriteQueue>()) {}
Screenshots::Screenshots(Screenshots&&) noexcept = default;
// Assigning over an object destroys its old writer, which blocks until that writer's jobs are
// done.
Screenshots& Screenshots::operator=(Screenshots&&) noexcept = default;
Screenshots::~Screenshots() = default;

void Screenshots::request(ScreenshotTarget target, std::filesystem::path path) {
  requests_.push_back({std::move(target), std::move(path)});
}

void Screenshots::capture(engine::World& world) {
  if (requests_.empty()) return;
  std::vector<ScreenshotRequest> requests = std::move(requests_);
  // A moved-from vector has unspecified contents, so it is cleared explicitly. Requests are thus
  // consumed whether or not they succeed.
  requests_.clear();
  const WindowState* window = world.resource<WindowState>();
  const bool have_window = world.has_resource<Window>() && window;
  for (ScreenshotRequest& request : requests) {
    if (request.path.empty()) {
      report_failure(request.path, "empty path");
      continue;
    }
    std::variant<Rgba8Image, std::string> result = std::visit(
        [&](auto& target) -> std::variant<Rgba8Image, std::string> {
          using T = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<T, PrimaryWindow>) {
            if (!have_window) return std::string("there is no window");
            return read_back_rgba8(target, window->width, window->height);
          } else if constexpr (std::is_same_v<T, ImageTexture> || std::is_same_v<T, ImageAsset>) {
            if (!have_window) return std::string("there is no GL context");
            return read_back_rgba8(target);
          } else {
            // Pixels in memory need no window or GL. Their size is checked against width and
            // height later, in write_png_rgba8.
            return Rgba8Image{target.width, target.height, std::move(target.rgba)};
          }
        },
        request.target);
    if (auto* reason = std::get_if<std::string>(&result)) {
      report_failure(request.path, *reason);
      continue;
    }
    writer_->submit({std::move(request.path), std::move(std::get<Rgba8Image>(result))});
  }
}

void Screenshots::wait() {
  // The writer is null after a move. Requests not yet captured are not waited for.
  if (writer_) writer_->wait();
}

}  // namespace torvane::render
