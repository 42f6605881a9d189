// The test runtime (test_runtime.hpp): the OpenXR calls of one instance with one session, checked as
// strictly as the tests need, and the loader's negotiation entry point.
#include "test_runtime.hpp"

#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <png.h>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
#include <openxr/openxr_reflection.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// C linkage keeps the name unmangled, so the loader and the tests can look the function up by its
// plain name.
#define EXPORT extern "C" __attribute__((visibility("default")))

// ---- the loader's runtime interface (version 1), as the loader documents it ----

enum XrLoaderInterfaceStructs {
  XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
  XR_LOADER_INTERFACE_STRUCT_LOADER_INFO,
  XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST,
  XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST,
};

// These structs cross the library boundary by pointer, so the order and types of their fields are
// a binary contract with the loader. Changing them here alone would make the two sides read
// different bytes.
struct XrNegotiateLoaderInfo {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion;
  uint32_t maxInterfaceVersion;
  XrVersion minApiVersion;
  XrVersion maxApiVersion;
};

// The caller sets structType, which is checked; the negotiation function fills in the last three
// fields.
struct XrNegotiateRuntimeRequest {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

namespace {

// ---- the script ----

struct Script {
  // The tick numbers stand at -1 for "never", since ticks only count upwards from 0. The sizes are
  // pixels per eye, ipd is in metres and turn in radians per submitted frame.
  int32_t width = 96, height = 80;
  float ipd = 0.064f;
  float turn = 0.0f;
  long stop = -1, ready = -1, loss = -1, fail = -1;
  bool no_hmd = false;
  bool readback = true;
};

// Parses TVXR_SCRIPT, a comma-separated list such as "size=64x48,turn=0.1,stop=20". Unknown keys
// and items without "=" are skipped, and a repeated key takes its last value.
Script read_script() {
  Script s;
  const char* text = std::getenv("TVXR_SCRIPT");
  if (!text) return s;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string item(rest.substr(0, comma));
    // Stepping past the comma makes progress on every round; without a comma this was the last
    // item and the empty rest ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    // sscanf leaves alone what it cannot read: "64" alone changes the width and keeps the height
    // at 80.
    if (key == "size") std::sscanf(value.c_str(), "%dx%d", &s.width, &s.height);
    else if (key == "ipd") s.ipd = std::strtof(value.c_str(), nullptr);
    else if (key == "turn") s.turn = std::strtof(value.c_str(), nullptr);
    else if (key == "stop") s.stop = std::atol(value.c_str());
    else if (key == "ready") s.ready = std::atol(value.c_str());
    else if (key == "loss") s.loss = std::atol(value.c_str());
    else if (key == "fail") s.fail = std::atol(value.c_str());
    else if (key == "nohmd") s.no_hmd = value == "1";
    else if (key == "readback") s.readback = value != "0";
  }
  // One bad dimension resets both, so "0x50" gives 96 x 80 and not 96 x 50.
  if (s.width < 1 || s.height < 1 || s.width > 4096 || s.height > 4096) s.width = 96, s.height = 80;
  return s;
}

// ---- state ----

struct Swapchain {
  // One ring of GL textures. next is the index the coming acquire hands out, acquired is 0 or 1,
  // and last_released stays -1 until an image has been released, which is how the frame checks
  // know there is something to show.
  std::vector<GLuint> textures;
  int64_t format = 0;
  uint32_t width = 0, height = 0;
  uint32_t next = 0;
  int acquired = 0;
  int last_released = -1;
};

// record.rgba points into pixels, so the two belong together: resizing or replacing pixels without
// setting the pointer again would leave it dangling.
struct Eye {
  TvxrEye record{};
  std::vector<uint8_t> pixels;
};

// Everything the calls remember between them. An event changes state only when the application
// polls it, while running, waited and frame_begun follow the calls themselves, so the order checks
// compare what the application has seen with what it has done.
struct Runtime {
  bool instance = false, session = false;
  Script script;
  XrSessionState state = XR_SESSION_STATE_UNKNOWN;
  bool running = false, frame_begun = false, waited = false;
  // Counts polls that found the event queue empty; it is the clock for the stop, ready, loss and
  // fail entries of the script.
  long ticks = 0;
  int64_t frames = 0;  // submitted
  int64_t session_frames = 0;  // submitted since the session began
  std::deque<XrSessionState> events;
  std::map<uint64_t, Swapchain> swapchains;
  uint64_t next_handle = 100;
  Eye eyes[2];
  TvxrStats stats{};
  std::string capture_dir;
  int64_t capture_frame = 30;
};

// No lock guards this, so the OpenXR calls and the tvxr_ functions must not overlap on different
// threads.
Runtime g;

// Fixed values for the objects that exist once. Swapchains and spaces draw theirs from
// next_handle, which starts at 100 and so stays clear of these.
constexpr uint64_t kInstance = 1, kSession = 2, kSystem = 7;

// Handles are plain numbers dressed as pointers. They are compared and looked up but must never be
// dereferenced.
template <class H>
H handle(uint64_t value) {
  return reinterpret_cast<H>(static_cast<uintptr_t>(value));
}
template <class H>
uint64_t value_of(H h) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

// The flag is tested along with the value, so the handle of a destroyed instance is refused until
// another one is created; the same goes for the session.
bool good_instance(XrInstance i) { return g.instance && value_of(i) == kInstance; }
bool good_session(XrSession s) { return g.session && value_of(s) == kSession; }

// Only queues the change; g.state follows when rt_PollEvent hands it out.
void queue_state(XrSessionState s) { g.events.push_back(s); }

// Copies up to `capacity` items, or reports the count (the two-call idiom).
template <class T>
XrResult fill(uint32_t capacity, uint32_t* count, T* out, const std::vector<T>& items) {
  if (!count) return XR_ERROR_VALIDATION_FAILURE;
  *count = uint32_t(items.size());
  // The count is already written here, so a caller whose array is too small still learns the size
  // it needs. Nothing is copied unless every item fits.
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < items.size() || !out) return XR_ERROR_SIZE_INSUFFICIENT;
  for (size_t i = 0; i < items.size(); ++i) out[i] = items[i];
  return XR_SUCCESS;
}

XrResult fill_string(uint32_t capacity, uint32_t* count, char* out, const std::string& text) {
  std::vector<char> chars(text.begin(), text.end());
  chars.push_back('\0');
  return fill(capacity, count, out, chars);
}

// Once the tick is reached this stays true, so every later frame call fails. With fail=0 it is
// true from the start, before any poll.
bool failing() { return g.script.fail >= 0 && g.ticks >= g.script.fail; }

// ---- the head and the eyes ----

XrQuaternionf yaw_quaternion(float yaw) { return {0.0f, std::sin(0.5f * yaw), 0.0f, std::cos(0.5f * yaw)}; }

// The pose depends only on the script and the number of submitted frames, so repeated calls within
// one frame agree and a test can compute the expected view itself. With turn=0.1, five submitted
// frames give a yaw of 0.5.
XrView located_eye(int i) {
  const float yaw = g.script.turn * float(g.frames);
  // Half the eye distance to each side: 0.064 puts the eyes at -0.032 and +0.032. After a quarter
  // turn to the left the left eye is at z = +0.032, behind the centre, since forward was -z.
  const float side = (i == 0 ? -0.5f : 0.5f) * g.script.ipd;
  XrView v{XR_TYPE_VIEW};
  v.pose.orientation = yaw_quaternion(yaw);
  // Rotating (side, 0, 0) about +Y by the yaw.
  v.pose.position = {side * std::cos(yaw), 0.0f, -side * std::sin(yaw)};
  // Wider towards the outside: the left eye sees more to the left.
  v.fov = i == 0 ? XrFovf{-0.85f, 0.70f, 0.75f, -0.80f} : XrFovf{-0.70f, 0.85f, 0.75f, -0.80f};
  return v;
}

// ---- read-back ----

void write_png(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
  png_image image;
  // libpng's simplified API expects a zeroed struct with its version set before use.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  image.format = PNG_FORMAT_RGBA;
  // The stride is positive because the rows come top first. A failed write is only reported; the
  // frame that caused it still succeeds.
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), width * 4, nullptr))
    std::fprintf(stderr, "test runtime: cannot write %s: %s\n", path.c_str(), image.message);
  png_image_free(&image);
}

// Reads the released image a projection view points at, top row first.
void read_eye(int i, const XrCompositionLayerProjectionView& view) {
  // Fills the record that tvxr_eye hands out. rt_EndFrame has checked the rectangle and the
  // swapchain by now, and the rectangle is used here without another check.
  Eye& eye = g.eyes[i];
  const auto found = g.swapchains.find(value_of(view.subImage.swapchain));
  if (found == g.swapchains.end() || found->second.last_released < 0) return;
  const Swapchain& chain = found->second;
  const int w = view.subImage.imageRect.extent.width, h = view.subImage.imageRect.extent.height;
  // The whole texture is fetched, not just the rectangle, so the source index below uses the
  // swapchain's width and the target index the rectangle's.
  std::vector<uint8_t> bottom_first(size_t(chain.width) * chain.height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // With a pack buffer bound, GL would take the pointer below as an offset into that buffer
  // instead of writing to memory.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glGetTextureImage(chain.textures[size_t(chain.last_released)], 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    GLsizei(bottom_first.size()), bottom_first.data());
  eye.pixels.resize(size_t(w) * h * 4);
  // GL stores the bottom row first, so the rows are reversed within the rectangle. With y0 = 10
  // and h = 20, output row 0 comes from texture row 29 and row 19 from texture row 10.
  const int x0 = view.subImage.imageRect.offset.x, y0 = view.subImage.imageRect.offset.y;
  for (int row = 0; row < h; ++row)
    std::memcpy(&eye.pixels[size_t(row) * w * 4], &bottom_first[(size_t(y0 + h - 1 - row) * chain.width + x0) * 4],
                size_t(w) * 4);
  TvxrEye& r = eye.record;
  r.position[0] = view.pose.position.x, r.position[1] = view.pose.position.y, r.position[2] = view.pose.position.z;
  r.orientation[0] = view.pose.orientation.x, r.orientation[1] = view.pose.orientation.y;
  r.orientation[2] = view.pose.orientation.z, r.orientation[3] = view.pose.orientation.w;
  r.fov[0] = view.fov.angleLeft, r.fov[1] = view.fov.angleRight, r.fov[2] = view.fov.angleUp, r.fov[3] = view.fov.angleDown;
  r.width = w;
  r.height = h;
  // Set again on every read because the resize above may have moved the pixels.
  r.rgba = eye.pixels.data();
  // g.frames goes up only at the end of rt_EndFrame, so + 1 is the number of the frame being
  // submitted, counted from 1. The count runs from the creation of the instance, across sessions.
  if (!g.capture_dir.empty() && g.frames + 1 == g.capture_frame)
    write_png(g.capture_dir + (i == 0 ? "/eye_left.png" : "/eye_right.png"), eye.pixels, w, h);
}

// ---- the OpenXR calls ----

XrResult rt_EnumerateInstanceExtensionProperties(const char* layer, uint32_t capacity, uint32_t* count,
                                                  XrExtensionProperties* out) {
  // A layer name asks for that layer's extensions, and this runtime has no layers.
  if (layer) return XR_ERROR_API_LAYER_NOT_PRESENT;
  XrExtensionProperties gl{XR_TYPE_EXTENSION_PROPERTIES};
  std::strcpy(gl.extensionName, XR_KHR_OPENGL_ENABLE_EXTENSION_NAME);
  gl.extensionVersion = XR_KHR_opengl_enable_SPEC_VERSION;
  return fill(capacity, count, out, std::vector<XrExtensionProperties>{gl});
}

XrResult rt_CreateInstance(const XrInstanceCreateInfo* info, XrInstance* instance) {
  if (!info || !instance || info->type != XR_TYPE_INSTANCE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (g.instance) return XR_ERROR_LIMIT_REACHED;
  // Checked before the state is reset, so a refused request leaves the earlier statistics
  // readable.
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i)
    if (std::strcmp(info->enabledExtensionNames[i], XR_KHR_OPENGL_ENABLE_EXTENSION_NAME) != 0)
      return XR_ERROR_EXTENSION_NOT_PRESENT;
  // Starts from nothing: statistics and eye images of an earlier instance go, and handles count
  // from 100 again. The environment is read here, so a test must set its variables before it
  // creates the instance.
  g = Runtime{};
  g.instance = true;
  g.script = read_script();
  if (const char* dir = std::getenv("TVXR_CAPTURE_DIR")) g.capture_dir = dir;
  if (const char* frame = std::getenv("TVXR_CAPTURE_FRAME")) g.capture_frame = std::atol(frame);
  *instance = handle<XrInstance>(kInstance);
  return XR_SUCCESS;
}

void delete_textures() {
  // Only while a GL context is current: the application may tear down after its window.
  if (!glXGetCurrentContext()) return;
  // Leaves the map as it is; both callers drop the entries right afterwards, so no texture name is
  // deleted twice.
  for (auto& [id, chain] : g.swapchains) glDeleteTextures(GLsizei(chain.textures.size()), chain.textures.data());
}

XrResult rt_DestroyInstance(XrInstance instance) {
  if (!good_instance(instance)) return XR_ERROR_HANDLE_INVALID;
  // Must come before the reset, which forgets the texture names. The eye images do not survive
  // this call; only the statistics do.
  delete_textures();
  const TvxrStats stats = g.stats;
  g = Runtime{};
  g.stats = stats;  // for the tests' read-back after shutdown
  return XR_SUCCESS;
}

XrResult rt_GetInstanceProperties(XrInstance instance, XrInstanceProperties* props) {
  if (!good_instance(instance)) return XR_ERROR_HANDLE_INVALID;
  props->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
  std::snprintf(props->runtimeName, sizeof props->runtimeName, "torvane test runtime");
  return XR_SUCCESS;
}

XrResult rt_ResultToString(XrInstance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
  switch (value) {
// Expands to one case for each result the OpenXR headers list, so the names follow the headers.
#define TVXR_RESULT_CASE(name, number) \
  case name: std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", #name); return XR_SUCCESS;
    XR_LIST_ENUM_XrResult(TVXR_RESULT_CASE)
#undef TVXR_RESULT_CASE
    default: std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_UNKNOWN_%d", int(value)); return XR_SUCCESS;
  }
}

XrResult rt_StructureTypeToString(XrInstance, XrStructureType value, char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
  std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_STRUCTURE_TYPE_%d", int(value));
  return XR_SUCCESS;
}

XrResult rt_PollEvent(XrInstance instance, XrEventDataBuffer* buffer) {
  if (!good_instance(instance) || !buffer) return XR_ERROR_HANDLE_INVALID;
  if (g.events.empty()) {
    // The queue is drained: one tick of the script.
    ++g.ticks;
    // Compared with ==, so each entry gets one chance: if its condition does not hold on that
    // tick, the event is not made up for later. What is queued here is delivered by the next poll,
    // since this one still reports an empty queue.
    if (g.ticks == g.script.stop && g.running) queue_state(XR_SESSION_STATE_STOPPING);
    if (g.ticks == g.script.ready && g.session && !g.running) queue_state(XR_SESSION_STATE_READY);
    if (g.ticks == g.script.loss && g.session) queue_state(XR_SESSION_STATE_LOSS_PENDING);
    return XR_EVENT_UNAVAILABLE;
  }
  const XrSessionState state = g.events.front();
  g.events.pop_front();
  // From here on the application has seen the state, and rt_BeginSession and rt_EndSession judge
  // by it.
  g.state = state;
  auto* e = reinterpret_cast<XrEventDataSessionStateChanged*>(buffer);
  *e = XrEventDataSessionStateChanged{XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED};
  e->session = handle<XrSession>(kSession);
  e->state = state;
  // The + 1 keeps the time above zero before the first frame, as OpenXR does not count 0 as a
  // valid time.
  e->time = XrTime(g.frames * 11'111'111 + 1);
  return XR_SUCCESS;
}

XrResult rt_GetSystem(XrInstance instance, const XrSystemGetInfo* info, XrSystemId* system) {
  if (!good_instance(instance) || !info || !system) return XR_ERROR_VALIDATION_FAILURE;
  // nohmd=1 acts as a runtime whose headset is not connected: the instance works but no system is
  // found.
  if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY || g.script.no_hmd) return XR_ERROR_FORM_FACTOR_UNAVAILABLE;
  *system = kSystem;
  return XR_SUCCESS;
}

XrResult rt_GetSystemProperties(XrInstance instance, XrSystemId system, XrSystemProperties* props) {
  if (!good_instance(instance) || system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  props->systemId = kSystem;
  props->vendorId = 0;
  std::snprintf(props->systemName, sizeof props->systemName, "test headset");
  props->graphicsProperties = {4096, 4096, 0};
  props->trackingProperties = {XR_TRUE, XR_TRUE};
  return XR_SUCCESS;
}

XrResult rt_EnumerateViewConfigurations(XrInstance instance, XrSystemId system, uint32_t capacity, uint32_t* count,
                                        XrViewConfigurationType* out) {
  if (!good_instance(instance) || system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  return fill(capacity, count, out, std::vector<XrViewConfigurationType>{XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO});
}

XrResult rt_GetViewConfigurationProperties(XrInstance instance, XrSystemId system, XrViewConfigurationType type,
                                           XrViewConfigurationProperties* props) {
  if (!good_instance(instance) || system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  props->viewConfigurationType = type;
  props->fovMutable = XR_FALSE;
  return XR_SUCCESS;
}

XrResult rt_EnumerateViewConfigurationViews(XrInstance instance, XrSystemId system, XrViewConfigurationType type,
                                            uint32_t capacity, uint32_t* count, XrViewConfigurationView* out) {
  if (!good_instance(instance) || system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  XrViewConfigurationView v{XR_TYPE_VIEW_CONFIGURATION_VIEW};
  v.recommendedImageRectWidth = uint32_t(g.script.width);
  v.recommendedImageRectHeight = uint32_t(g.script.height);
  // The same limit holds for the script's size and in rt_CreateSwapchain; change them together.
  v.maxImageRectWidth = v.maxImageRectHeight = 4096;
  v.recommendedSwapchainSampleCount = 1;
  v.maxSwapchainSampleCount = 1;
  // Two equal views, one for each eye of the stereo configuration.
  return fill(capacity, count, out, std::vector<XrViewConfigurationView>{v, v});
}

XrResult rt_EnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId system, XrViewConfigurationType,
                                           uint32_t capacity, uint32_t* count, XrEnvironmentBlendMode* out) {
  if (!good_instance(instance) || system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  return fill(capacity, count, out, std::vector<XrEnvironmentBlendMode>{XR_ENVIRONMENT_BLEND_MODE_OPAQUE});
}

XrResult rt_GetOpenGLGraphicsRequirementsKHR(XrInstance instance, XrSystemId system, XrGraphicsRequirementsOpenGLKHR* req) {
  if (!good_instance(instance) || system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  // 4.5 is the first version with glCreateTextures, glTextureStorage2D and glGetTextureImage in
  // its core, which the swapchains and the read-back call.
  req->minApiVersionSupported = XR_MAKE_VERSION(4, 5, 0);
  req->maxApiVersionSupported = XR_MAKE_VERSION(4, 6, 0);
  return XR_SUCCESS;
}

XrResult rt_CreateSession(XrInstance instance, const XrSessionCreateInfo* info, XrSession* session) {
  if (!good_instance(instance) || !info || info->systemId != kSystem) return XR_ERROR_VALIDATION_FAILURE;
  if (g.session) return XR_ERROR_LIMIT_REACHED;
  // The binding must be the first struct of the next chain; the chain is not searched further.
  const auto* binding = static_cast<const XrGraphicsBindingOpenGLXlibKHR*>(info->next);
  if (!binding || binding->type != XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
  // The swapchains are made in the application's context, which must be the current one.
  if (!binding->xDisplay || !binding->glxContext || binding->glxContext != glXGetCurrentContext())
    return XR_ERROR_GRAPHICS_DEVICE_INVALID;
  g.session = true;
  // Both wait in the queue, so the application has to poll twice before it may begin the session.
  queue_state(XR_SESSION_STATE_IDLE);
  queue_state(XR_SESSION_STATE_READY);
  *session = handle<XrSession>(kSession);
  return XR_SUCCESS;
}

XrResult rt_DestroySession(XrSession session) {
  if (!good_session(session)) return XR_ERROR_HANDLE_INVALID;
  delete_textures();
  g.swapchains.clear();
  g.session = g.running = g.frame_begun = g.waited = false;
  // Events still waiting would speak of a session that no longer exists. The frame count and the
  // last eye images stay.
  g.events.clear();
  g.state = XR_SESSION_STATE_UNKNOWN;
  g.stats.running = 0;
  return XR_SUCCESS;
}

XrResult rt_EnumerateReferenceSpaces(XrSession session, uint32_t capacity, uint32_t* count, XrReferenceSpaceType* out) {
  if (!good_session(session)) return XR_ERROR_HANDLE_INVALID;
  return fill(capacity, count, out,
              std::vector<XrReferenceSpaceType>{XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL});
}

XrResult rt_CreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
  if (!good_session(session) || !info) return XR_ERROR_HANDLE_INVALID;
  if (info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_LOCAL && info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_VIEW)
    return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
  *space = handle<XrSpace>(g.next_handle++);
  return XR_SUCCESS;
}

// Spaces are not recorded: creating one only uses up a handle value, so there is nothing to
// release.
XrResult rt_DestroySpace(XrSpace) { return XR_SUCCESS; }

XrResult rt_EnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count, int64_t* out) {
  if (!good_session(session)) return XR_ERROR_HANDLE_INVALID;
  // OpenXR lists formats in order of preference, so an application that takes the first gets
  // GL_RGBA8.
  return fill(capacity, count, out, std::vector<int64_t>{GL_RGBA8, GL_SRGB8_ALPHA8});
}

XrResult rt_CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain) {
  if (!good_session(session) || !info) return XR_ERROR_HANDLE_INVALID;
  if (info->format != GL_RGBA8 && info->format != GL_SRGB8_ALPHA8) return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
  // Only plain 2D images pass: one layer, one mip level, one sample. The textures below and the
  // read-back of level 0 are built for nothing else.
  if (info->width == 0 || info->height == 0 || info->width > 4096 || info->height > 4096 || info->arraySize != 1 ||
      info->mipCount != 1 || info->faceCount != 1 || info->sampleCount != 1)
    return XR_ERROR_VALIDATION_FAILURE;
  Swapchain chain;
  chain.format = info->format;
  chain.width = info->width;
  chain.height = info->height;
  chain.textures.resize(3);
  glCreateTextures(GL_TEXTURE_2D, 3, chain.textures.data());
  // The storage is immutable, so the application can draw into the textures but cannot change
  // their size or format.
  for (GLuint t : chain.textures) glTextureStorage2D(t, 1, GLenum(info->format), GLsizei(info->width), GLsizei(info->height));
  const uint64_t id = g.next_handle++;
  g.swapchains[id] = std::move(chain);
  g.stats.swapchain_format = int32_t(info->format);
  *swapchain = handle<XrSwapchain>(id);
  return XR_SUCCESS;
}

Swapchain* find_chain(XrSwapchain swapchain) {
  const auto it = g.swapchains.find(value_of(swapchain));
  return it == g.swapchains.end() ? nullptr : &it->second;
}

XrResult rt_DestroySwapchain(XrSwapchain swapchain) {
  Swapchain* chain = find_chain(swapchain);
  if (!chain) return XR_ERROR_HANDLE_INVALID;
  // Without a current context the GL call is skipped, but the entry still goes and the handle
  // becomes invalid.
  if (glXGetCurrentContext()) glDeleteTextures(GLsizei(chain->textures.size()), chain->textures.data());
  g.swapchains.erase(value_of(swapchain));
  return XR_SUCCESS;
}

XrResult rt_EnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                     XrSwapchainImageBaseHeader* out) {
  Swapchain* chain = find_chain(swapchain);
  if (!chain || !count) return XR_ERROR_HANDLE_INVALID;
  *count = uint32_t(chain->textures.size());
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < chain->textures.size() || !out) return XR_ERROR_SIZE_INSUFFICIENT;
  // fill() does not serve here: the caller's own structs are checked and only their image field is
  // written.
  auto* images = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(out);
  for (size_t i = 0; i < chain->textures.size(); ++i) {
    // The caller has to set the type of each element beforehand, not just of the first.
    if (images[i].type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR) return XR_ERROR_VALIDATION_FAILURE;
    images[i].image = chain->textures[i];
  }
  return XR_SUCCESS;
}

XrResult rt_AcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
  Swapchain* chain = find_chain(swapchain);
  if (!chain || !index) return XR_ERROR_HANDLE_INVALID;
  if (chain->acquired > 0) return XR_ERROR_CALL_ORDER_INVALID;  // one image at a time in this runtime
  *index = chain->next;
  // Moves on at acquire, not at release, so while an image is held next already names its
  // successor. With three images the indices run 0, 1, 2, 0.
  chain->next = (chain->next + 1) % uint32_t(chain->textures.size());
  ++chain->acquired;
  return XR_SUCCESS;
}

XrResult rt_WaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo*) {
  Swapchain* chain = find_chain(swapchain);
  if (!chain) return XR_ERROR_HANDLE_INVALID;
  // Never blocks; it only checks that an image has been acquired.
  return chain->acquired > 0 ? XR_SUCCESS : XR_ERROR_CALL_ORDER_INVALID;
}

XrResult rt_ReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo*) {
  Swapchain* chain = find_chain(swapchain);
  if (!chain) return XR_ERROR_HANDLE_INVALID;
  if (chain->acquired == 0) return XR_ERROR_CALL_ORDER_INVALID;
  --chain->acquired;
  // next is one ahead of the image being released, so this steps back by one. After image 2 of 3
  // next is 0, and (0 + 3 - 1) % 3 = 2; without adding n the unsigned subtraction would wrap and
  // give 0.
  const uint32_t n = uint32_t(chain->textures.size());
  chain->last_released = int((chain->next + n - 1) % n);
  return XR_SUCCESS;
}

XrResult rt_BeginSession(XrSession session, const XrSessionBeginInfo* info) {
  if (!good_session(session) || !info) return XR_ERROR_HANDLE_INVALID;
  if (g.running) return XR_ERROR_SESSION_RUNNING;
  // The application must have polled the READY event, not merely have it queued.
  if (g.state != XR_SESSION_STATE_READY) return XR_ERROR_SESSION_NOT_READY;
  if (info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  g.running = true;
  // Restarted for each session, so that the first frame of every session brings its own state
  // events.
  g.session_frames = 0;
  ++g.stats.sessions_begun;
  g.stats.running = 1;
  return XR_SUCCESS;
}

XrResult rt_EndSession(XrSession session) {
  if (!good_session(session)) return XR_ERROR_HANDLE_INVALID;
  if (!g.running) return XR_ERROR_SESSION_NOT_RUNNING;
  // As with beginning, the STOPPING event must have been polled first.
  if (g.state != XR_SESSION_STATE_STOPPING) return XR_ERROR_SESSION_NOT_STOPPING;
  g.running = g.frame_begun = g.waited = false;
  ++g.stats.sessions_ended;
  g.stats.running = 0;
  // No READY follows by itself; the session can begin again only after the script's ready tick
  // queues one.
  queue_state(XR_SESSION_STATE_IDLE);
  return XR_SUCCESS;
}

XrResult rt_RequestExitSession(XrSession session) {
  if (!good_session(session)) return XR_ERROR_HANDLE_INVALID;
  if (!g.running) return XR_ERROR_SESSION_NOT_RUNNING;
  // The session keeps running until the application has polled this event and called
  // rt_EndSession.
  queue_state(XR_SESSION_STATE_STOPPING);
  return XR_SUCCESS;
}

XrResult rt_WaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* state) {
  if (!good_session(session) || !state) return XR_ERROR_HANDLE_INVALID;
  if (!g.running) return XR_ERROR_SESSION_NOT_RUNNING;
  if (failing()) return XR_ERROR_RUNTIME_FAILURE;
  // 11111111 ns is one frame at 90 Hz. Times come from the frame count and not from a clock, so
  // runs repeat exactly and nothing sleeps: the first frame is due at 11111112.
  state->predictedDisplayPeriod = 11'111'111;
  state->predictedDisplayTime = XrTime((g.frames + 1) * 11'111'111 + 1);
  state->shouldRender = XR_TRUE;
  // One wait permits one begin; rt_BeginFrame clears this again.
  g.waited = true;
  return XR_SUCCESS;
}

XrResult rt_BeginFrame(XrSession session, const XrFrameBeginInfo*) {
  if (!good_session(session)) return XR_ERROR_HANDLE_INVALID;
  if (!g.running) return XR_ERROR_SESSION_NOT_RUNNING;
  if (!g.waited) return XR_ERROR_CALL_ORDER_INVALID;
  if (failing()) return XR_ERROR_RUNTIME_FAILURE;
  // Beginning again without an end drops the earlier frame. XR_FRAME_DISCARDED is a success code,
  // and the new frame is open.
  const bool discarded = g.frame_begun;
  g.frame_begun = true;
  g.waited = false;
  return discarded ? XR_FRAME_DISCARDED : XR_SUCCESS;
}

XrResult rt_LocateViews(XrSession session, const XrViewLocateInfo* info, XrViewState* state, uint32_t capacity,
                        uint32_t* count, XrView* views) {
  if (!good_session(session) || !info || !state) return XR_ERROR_HANDLE_INVALID;
  if (info->viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VALIDATION_FAILURE;
  if (failing()) return XR_ERROR_RUNTIME_FAILURE;
  state->viewStateFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                          XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;
  // The space and the display time in info play no part in the result.
  return fill(capacity, count, views, std::vector<XrView>{located_eye(0), located_eye(1)});
}

XrResult rt_EndFrame(XrSession session, const XrFrameEndInfo* info) {
  if (!good_session(session) || !info) return XR_ERROR_HANDLE_INVALID;
  if (!g.running) return XR_ERROR_SESSION_NOT_RUNNING;
  // Any failure from here on returns before frame_begun is cleared, so the frame stays open and is
  // not counted.
  if (!g.frame_begun) return XR_ERROR_CALL_ORDER_INVALID;
  if (failing()) return XR_ERROR_RUNTIME_FAILURE;
  if (info->environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE) return XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED;
  if (info->layerCount > 0 && !info->layers) return XR_ERROR_VALIDATION_FAILURE;
  // A frame without layers is valid and skips this loop: it counts as submitted but not among
  // frames_with_layers.
  for (uint32_t l = 0; l < info->layerCount; ++l) {
    const auto* layer = reinterpret_cast<const XrCompositionLayerProjection*>(info->layers[l]);
    if (!layer || layer->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION) return XR_ERROR_LAYER_INVALID;
    if (layer->viewCount != 2 || !layer->views) return XR_ERROR_VALIDATION_FAILURE;
    for (uint32_t v = 0; v < 2; ++v) {
      const XrCompositionLayerProjectionView& view = layer->views[v];
      // Both views need an image that was released at least once, and none may still be held:
      // submitting while drawing is an error here.
      const Swapchain* chain = find_chain(view.subImage.swapchain);
      if (view.type != XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW || !chain || chain->acquired != 0 ||
          chain->last_released < 0)
        return XR_ERROR_VALIDATION_FAILURE;
      // The rectangle must lie within the swapchain. With a width of 96, offset 48 and extent 48
      // just fit, while extent 49 is refused.
      const XrRect2Di& r = view.subImage.imageRect;
      if (r.offset.x < 0 || r.offset.y < 0 || r.extent.width <= 0 || r.extent.height <= 0 ||
          uint32_t(r.offset.x + r.extent.width) > chain->width || uint32_t(r.offset.y + r.extent.height) > chain->height)
        return XR_ERROR_SWAPCHAIN_RECT_INVALID;
    }
    // Happens before later layers are checked, and each layer overwrites the same two records, so
    // the last projection layer is the one that tests see. With readback=0 no capture files are
    // written either.
    if (g.script.readback)
      for (uint32_t v = 0; v < 2; ++v) read_eye(int(v), layer->views[v]);
  }
  if (info->layerCount > 0) ++g.stats.frames_with_layers;
  g.frame_begun = false;
  ++g.frames;
  ++g.stats.frames_submitted;
  // The three states are queued together after a session's first frame and come out one per poll,
  // in the order OpenXR sets.
  if (++g.session_frames == 1) {
    queue_state(XR_SESSION_STATE_SYNCHRONIZED);
    queue_state(XR_SESSION_STATE_VISIBLE);
    queue_state(XR_SESSION_STATE_FOCUSED);
  }
  return XR_SUCCESS;
}

// Declared ahead because the table below lists this function and the function itself searches the
// table.
XrResult rt_GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);

struct Entry {
  const char* name;
  PFN_xrVoidFunction function;
};

// Builds the public name and the function from one word, so a new call needs a function named rt_
// plus that word and one line in the table. The caller casts the pointer back to its real type.
#define TVXR_ENTRY(name) {"xr" #name, reinterpret_cast<PFN_xrVoidFunction>(rt_##name)}
const Entry kEntries[] = {
    TVXR_ENTRY(GetInstanceProcAddr),          TVXR_ENTRY(EnumerateInstanceExtensionProperties),
    TVXR_ENTRY(CreateInstance),               TVXR_ENTRY(DestroyInstance),
    TVXR_ENTRY(GetInstanceProperties),        TVXR_ENTRY(ResultToString),
    TVXR_ENTRY(StructureTypeToString),        TVXR_ENTRY(PollEvent),
    TVXR_ENTRY(GetSystem),                    TVXR_ENTRY(GetSystemProperties),
    TVXR_ENTRY(EnumerateViewConfigurations),  TVXR_ENTRY(GetViewConfigurationProperties),
    TVXR_ENTRY(EnumerateViewConfigurationViews), TVXR_ENTRY(EnumerateEnvironmentBlendModes),
    TVXR_ENTRY(GetOpenGLGraphicsRequirementsKHR), TVXR_ENTRY(CreateSession),
    TVXR_ENTRY(DestroySession),               TVXR_ENTRY(EnumerateReferenceSpaces),
    TVXR_ENTRY(CreateReferenceSpace),         TVXR_ENTRY(DestroySpace),
    TVXR_ENTRY(EnumerateSwapchainFormats),    TVXR_ENTRY(CreateSwapchain),
    TVXR_ENTRY(DestroySwapchain),             TVXR_ENTRY(EnumerateSwapchainImages),
    TVXR_ENTRY(AcquireSwapchainImage),        TVXR_ENTRY(WaitSwapchainImage),
    TVXR_ENTRY(ReleaseSwapchainImage),        TVXR_ENTRY(BeginSession),
    TVXR_ENTRY(EndSession),                   TVXR_ENTRY(RequestExitSession),
    TVXR_ENTRY(WaitFrame),                    TVXR_ENTRY(BeginFrame),
    TVXR_ENTRY(EndFrame),                     TVXR_ENTRY(LocateViews),
};
#undef TVXR_ENTRY

XrResult rt_GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
  if (!name || !function) return XR_ERROR_VALIDATION_FAILURE;
  *function = nullptr;
  // These are the names OpenXR lets an application look up before it has an instance. The last one
  // has no table entry and so ends as unsupported.
  const bool global = std::strcmp(name, "xrEnumerateInstanceExtensionProperties") == 0 ||
                      std::strcmp(name, "xrCreateInstance") == 0 || std::strcmp(name, "xrEnumerateApiLayerProperties") == 0;
  if (instance == XR_NULL_HANDLE && !global) return XR_ERROR_HANDLE_INVALID;
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, name) == 0) {
      *function = e.function;
      return XR_SUCCESS;
    }
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

// The loader's way in, and the only OpenXR function the library exports: everything else is
// reached through the pointer handed back here. The loader's version range must include 1, so 1 to
// 1 passes and a minimum of 2 is refused.
EXPORT XrResult xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* info, XrNegotiateRuntimeRequest* request) {
  if (!info || !request || info->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
      request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST || info->minInterfaceVersion > 1 ||
      info->maxInterfaceVersion < 1)
    return XR_ERROR_INITIALIZATION_FAILED;
  request->runtimeInterfaceVersion = 1;
  request->runtimeApiVersion = XR_CURRENT_API_VERSION;
  request->getInstanceProcAddr = rt_GetInstanceProcAddr;
  return XR_SUCCESS;
}

// Returns 1 and the latest image of view 0 (left) or 1 (right), or 0 while none has been read
// back. The pixels are not copied: rgba stays valid only until the next frame is read back or the
// instance is created or destroyed.
EXPORT int32_t tvxr_eye(int32_t view, TvxrEye* out) {
  if (view < 0 || view > 1 || !out || !g.eyes[view].record.rgba) return 0;
  *out = g.eyes[view].record;
  return 1;
}

// Still gives the final numbers after the instance is destroyed; creating the next one clears
// them.
EXPORT void tvxr_stats(TvxrStats* out) {
  if (out) *out = g.stats;
}
