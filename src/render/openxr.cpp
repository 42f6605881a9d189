/*
 * Shows the scene in a stereo headset through OpenXR beside the desktop view, with its state in
 * one XrRuntime resource. Building the plugin opens instance, session, space and swapchains once.
 * From then on a PreUpdate system drains the runtime's events and, while the session runs, begins
 * a frame, poses the two eye cameras and points them at acquired images; a hook after the renderer
 * releases those images and ends the frame. Session events spawn and despawn the cameras. A
 * failing call in this loop closes the session, and the null session handle then keeps both halves
 * of the frame idle.
 */
#include "render/openxr.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "engine/transform.hpp"
#include "engine/world.hpp"
#include "render/camera.hpp"
#include "render/log.hpp"
#include "render/scene.hpp"
#include "render/window.hpp"

// The X11 headers define macros with common names: keep them after everything else.
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
#include <openxr/openxr_reflection.h>

namespace torvane::render {

using engine::App;
using engine::Entity;
using engine::World;

// The OpenXR reflection list expands to one case per known result, so XR_SUCCESS gives
// "XR_SUCCESS"; a code outside the list, say 12345, gives "XrResult 12345".
std::string xr_result_name(int32_t result) {
  switch (XrResult(result)) {
#define TORVANE_XR_RESULT(name, value) \
  case name: return #name;
    XR_LIST_ENUM_XrResult(TORVANE_XR_RESULT)
#undef TORVANE_XR_RESULT
    default: return fmt::format("XrResult {}", result);
  }
}

namespace {

// Sizes every per-eye array, so one index means the same eye in view_sizes, swapchains, views and
// eyes: 0 is left and 1 is right, the order OpenXR fixes for primary stereo.
constexpr uint32_t kEyes = 2;
constexpr float kEyeNear = 0.1f;  // m; the reversed float depth keeps the far plane exact anyway
constexpr const char* kEyeNames[kEyes] = {"xr_eye_left", "xr_eye_right"};

// One eye's swapchain. The size is fixed when it is created; `acquired` is set in begin_xr_frame
// and reset in end_xr_frame, which reads it to learn whether this eye got an image at all.
struct EyeSwapchain {
  XrSwapchain handle = XR_NULL_HANDLE;
  std::vector<uint32_t> images;  // GL texture names
  uint32_t width = 0, height = 0;
  std::optional<uint32_t> acquired;  // index of the image held this frame
};

// Everything the layer holds of the runtime (a resource). Destroying the instance destroys its
// session, space and swapchains with it.
class XrRuntime {
 public:
  XrRuntime() = default;
  XrRuntime(XrRuntime&& other) noexcept { *this = std::move(other); }
  // Handles are swapped, not copied, so that only one object ever destroys an instance. A
  // move-constructed object hands its null defaults to the source, whose destructor then does
  // nothing. The remaining members are plain values and are copied.
  XrRuntime& operator=(XrRuntime&& other) noexcept {
    std::swap(instance, other.instance);
    std::swap(session, other.session);
    std::swap(space, other.space);
    std::swap(swapchains, other.swapchains);
    system = other.system;
    space_type = other.space_type;
    format = other.format;
    view_sizes = other.view_sizes;
    root = other.root;
    eyes = other.eyes;
    frame_begun = other.frame_begun;
    frame_state = other.frame_state;
    views = other.views;
    views_valid = other.views_valid;
    return *this;
  }
  ~XrRuntime() {
    if (instance != XR_NULL_HANDLE) xrDestroyInstance(instance);
  }

  XrInstance instance = XR_NULL_HANDLE;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  XrSession session = XR_NULL_HANDLE;
  XrSpace space = XR_NULL_HANDLE;
  XrReferenceSpaceType space_type = XR_REFERENCE_SPACE_TYPE_LOCAL;
  // GL internal format of both swapchains; 0 means none has been chosen yet, which open_runtime
  // relies on.
  int64_t format = 0;
  std::array<XrExtent2Di, kEyes> view_sizes{};
  std::array<EyeSwapchain, kEyes> swapchains;
  // Parent of both eye cameras. The runtime's poses are relative to the tracking space, and this
  // entity stands for that space in the scene.
  Entity root = Entity::null();
  std::array<Entity, kEyes> eyes{Entity::null(), Entity::null()};
  // True from a successful xrBeginFrame until end_xr_frame. Stopping or closing the session clears
  // it too, so xrEndFrame is not called for a frame that went away with its session.
  bool frame_begun = false;
  XrFrameState frame_state{XR_TYPE_FRAME_STATE};
  std::array<XrView, kEyes> views{};
  // Whether the last xrLocateViews gave both eyes a valid position and orientation; without that,
  // nothing is rendered or submitted from `views`.
  bool views_valid = false;
};

bool failed(XrResult r) { return XR_FAILED(r); }

// The current GLX context, as the OpenGL binding wants it.
std::optional<XrGraphicsBindingOpenGLXlibKHR> glx_binding() {
  XrGraphicsBindingOpenGLXlibKHR binding{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
  binding.xDisplay = glXGetCurrentDisplay();
  binding.glxContext = glXGetCurrentContext();
  binding.glxDrawable = glXGetCurrentDrawable();
  // Display and context are those current on the calling thread, so this has to run where the
  // window's context is current.
  if (!binding.xDisplay || !binding.glxContext) return std::nullopt;
  int config_id = 0;
  // These GLX queries return 0 on success. The config is searched by its own id, so the first
  // match is the context's config. When a query fails, the binding is still returned with its
  // config and visual left at zero.
  if (glXQueryContext(binding.xDisplay, binding.glxContext, GLX_FBCONFIG_ID, &config_id) == 0) {
    const int attributes[] = {GLX_FBCONFIG_ID, config_id, 0};
    int count = 0;
    if (GLXFBConfig* configs = glXChooseFBConfig(binding.xDisplay, DefaultScreen(binding.xDisplay), attributes, &count)) {
      if (count > 0) {
        binding.glxFBConfig = configs[0];
        int visual = 0;
        if (glXGetFBConfigAttrib(binding.xDisplay, configs[0], GLX_VISUAL_ID, &visual) == 0) binding.visualid = uint32_t(visual);
      }
      // The caller owns the returned array but not the configs it lists, so the one copied into
      // the binding outlives this call.
      XFree(configs);
    }
  }
  return binding;
}

// Sets up instance, system, session, space and swapchains. Returns the reason for a warning when
// VR cannot be had.
std::optional<std::string> open_runtime(XrRuntime& rt, XrReferenceSpace wanted) {
  // The session can be bound to OpenGL only if this extension is enabled on the instance; a
  // runtime without it already fails in xrCreateInstance.
  const char* extensions[] = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
  XrInstanceCreateInfo create{XR_TYPE_INSTANCE_CREATE_INFO};
  // format_to_n writes no terminator. The limit of size - 1 leaves the last byte of the zeroed
  // array untouched, which keeps the name terminated.
  fmt::format_to_n(create.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE - 1, "torvane");
  fmt::format_to_n(create.applicationInfo.engineName, XR_MAX_ENGINE_NAME_SIZE - 1, "torvane");
  create.applicationInfo.applicationVersion = 1;
  create.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
  create.enabledExtensionCount = 1;
  create.enabledExtensionNames = extensions;
  if (XrResult r = xrCreateInstance(&create, &rt.instance); failed(r)) {
    // Makes sure the destructor does not try to destroy an instance that was never created.
    rt.instance = XR_NULL_HANDLE;
    return fmt::format("no OpenXR runtime with OpenGL ({})", xr_result_name(r));
  }

  XrSystemGetInfo system_info{XR_TYPE_SYSTEM_GET_INFO};
  system_info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  if (XrResult r = xrGetSystem(rt.instance, &system_info, &rt.system); failed(r))
    return fmt::format("no head-mounted display ({})", xr_result_name(r));

  uint32_t count = 0;
  std::array<XrViewConfigurationView, kEyes> config_views;
  // OpenXR reads the type tag of each output struct before filling it, so every element needs it
  // set beforehand.
  config_views.fill({XR_TYPE_VIEW_CONFIGURATION_VIEW});
  if (XrResult r = xrEnumerateViewConfigurationViews(rt.instance, rt.system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                                     kEyes, &count, config_views.data());
      failed(r) || count != kEyes)
    return fmt::format("the headset has no stereo views ({})", xr_result_name(r));
  for (uint32_t i = 0; i < kEyes; ++i)
    rt.view_sizes[i] = {int32_t(config_views[i].recommendedImageRectWidth), int32_t(config_views[i].recommendedImageRectHeight)};

  // The binding requires asking for the graphics requirements first.
  PFN_xrGetOpenGLGraphicsRequirementsKHR requirements_fn = nullptr;
  // Extension functions are looked up at run time through the instance; the pointer stays null
  // when the runtime does not offer this one.
  xrGetInstanceProcAddr(rt.instance, "xrGetOpenGLGraphicsRequirementsKHR",
                        reinterpret_cast<PFN_xrVoidFunction*>(&requirements_fn));
  XrGraphicsRequirementsOpenGLKHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
  if (!requirements_fn) return std::string("the runtime lacks xrGetOpenGLGraphicsRequirementsKHR");
  if (XrResult r = requirements_fn(rt.instance, rt.system, &requirements); failed(r))
    return fmt::format("OpenGL requirements unknown ({})", xr_result_name(r));
  // Packed versions compare in order: a minimum of 4.3.0 or 4.5.0 passes, while 4.6.0 is refused.
  if (XR_MAKE_VERSION(4, 5, 0) < requirements.minApiVersionSupported)
    return fmt::format("the runtime needs OpenGL {}.{}", XR_VERSION_MAJOR(requirements.minApiVersionSupported),
                       XR_VERSION_MINOR(requirements.minApiVersionSupported));

  const auto binding = glx_binding();
  if (!binding) return std::string("the window has no GLX context");
  XrSessionCreateInfo session_info{XR_TYPE_SESSION_CREATE_INFO};
  // The session is created on this chained binding, so `binding` must stay alive until
  // xrCreateSession returns.
  session_info.next = &*binding;
  session_info.systemId = rt.system;
  if (XrResult r = xrCreateSession(rt.instance, &session_info, &rt.session); failed(r)) {
    rt.session = XR_NULL_HANDLE;
    return fmt::format("no session ({})", xr_result_name(r));
  }

  std::vector<XrReferenceSpaceType> spaces;
  // The usual OpenXR two-call pattern: capacity 0 asks for the count, the second call fills the
  // list. A failure leaves the list empty, which the choice below treats as no STAGE space.
  if (!failed(xrEnumerateReferenceSpaces(rt.session, 0, &count, nullptr))) {
    spaces.resize(count);
    if (failed(xrEnumerateReferenceSpaces(rt.session, count, &count, spaces.data()))) spaces.clear();
  }
  const XrReferenceSpaceType want =
      wanted == XrReferenceSpace::Stage ? XR_REFERENCE_SPACE_TYPE_STAGE : XR_REFERENCE_SPACE_TYPE_LOCAL;
  // LOCAL is a space every runtime has to support, so it is the fallback without being looked up.
  rt.space_type = std::find(spaces.begin(), spaces.end(), want) != spaces.end() ? want : XR_REFERENCE_SPACE_TYPE_LOCAL;
  if (rt.space_type != want) log().info("OpenXR: no STAGE space; tracking in the LOCAL space");
  XrReferenceSpaceCreateInfo space_info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
  space_info.referenceSpaceType = rt.space_type;
  // Only w is set: the identity rotation at the space's own origin. An all-zero quaternion would
  // be rejected as an invalid pose.
  space_info.poseInReferenceSpace.orientation.w = 1.0f;
  if (XrResult r = xrCreateReferenceSpace(rt.session, &space_info, &rt.space); failed(r))
    return fmt::format("no reference space ({})", xr_result_name(r));

  // sRGB images hold the display values the renderer writes; a linear format would wash them out.
  std::vector<int64_t> formats;
  if (!failed(xrEnumerateSwapchainFormats(rt.session, 0, &count, nullptr))) {
    formats.resize(count);
    if (failed(xrEnumerateSwapchainFormats(rt.session, count, &count, formats.data()))) formats.clear();
  }
  // The outer loop runs over our preference, not the runtime's order: an offer of {GL_RGBA8,
  // GL_SRGB8_ALPHA8} still picks sRGB, because once the format is non-zero later candidates are
  // skipped.
  for (int64_t preferred : {int64_t(GL_SRGB8_ALPHA8), int64_t(GL_RGBA8)})
    if (!rt.format && std::find(formats.begin(), formats.end(), preferred) != formats.end()) rt.format = preferred;
  if (!rt.format) return std::string("the runtime offers neither GL_SRGB8_ALPHA8 nor GL_RGBA8 swapchains");
  if (rt.format != GL_SRGB8_ALPHA8) log().warn("OpenXR: no sRGB swapchains; the headset shows the image too bright");

  // Returning halfway is fine for ownership: a swapchain already made for the first eye goes when
  // the caller drops `rt` and with it the instance.
  for (uint32_t i = 0; i < kEyes; ++i) {
    EyeSwapchain& eye = rt.swapchains[i];
    XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    info.format = rt.format;
    info.sampleCount = 1;
    info.width = uint32_t(rt.view_sizes[i].width);
    info.height = uint32_t(rt.view_sizes[i].height);
    info.faceCount = info.arraySize = info.mipCount = 1;
    if (XrResult r = xrCreateSwapchain(rt.session, &info, &eye.handle); failed(r))
      return fmt::format("no swapchain ({})", xr_result_name(r));
    eye.width = info.width;
    eye.height = info.height;
    // The runtime decides how many images a chain has, so the count is asked for before the typed
    // array is sized.
    if (failed(xrEnumerateSwapchainImages(eye.handle, 0, &count, nullptr)) || count == 0)
      return std::string("a swapchain without images");
    std::vector<XrSwapchainImageOpenGLKHR> images(count, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
    if (XrResult r = xrEnumerateSwapchainImages(eye.handle, count, &count,
                                                reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data()));
        failed(r))
      return fmt::format("swapchain images unknown ({})", xr_result_name(r));
    // Only the texture names are kept. The textures belong to the swapchain and must not be
    // deleted through GL.
    for (const auto& image : images) eye.images.push_back(image.image);
  }
  return std::nullopt;
}

// Can be called repeatedly: eyes already gone, for example despawned along with their parent, fail
// the alive test, and each handle ends up null.
void despawn_eyes(World& world, XrRuntime& rt) {
  for (Entity& eye : rt.eyes) {
    if (world.alive(eye)) world.despawn_recursive(eye);
    eye = Entity::null();
  }
}

// Old eyes go first, so a session that becomes ready a second time does not leave two pairs of
// cameras.
void spawn_eyes(World& world, XrRuntime& rt) {
  despawn_eyes(world, rt);
  for (uint32_t i = 0; i < kEyes; ++i) {
    Projection projection;
    projection.near = kEyeNear;
    projection.tangents = FrustumTangents{};
    // The second camera value is -2 for the left eye and -1 for the right. Pose, tangents and
    // render target are placeholders until begin_xr_frame fills them from the located views.
    rt.eyes[i] = world.spawn_with(Camera3d{false, -int(kEyes) + int(i)}, RenderTarget{}, projection, engine::Transform{},
                                  engine::GlobalTransform{}, XrEyeCamera{i}, engine::Name{kEyeNames[i]});
    if (world.alive(rt.root)) world.set_parent(rt.eyes[i], rt.root);
  }
}

// Drops the session after a failure or its loss; the instance stays until the app ends.
void close_session(World& world, XrRuntime& rt, XrPhase phase) {
  // The cameras go before the session because their render targets name textures that are
  // destroyed with it.
  despawn_eyes(world, rt);
  for (EyeSwapchain& eye : rt.swapchains) eye = EyeSwapchain{};  // destroyed with the session
  if (rt.space != XR_NULL_HANDLE) xrDestroySpace(rt.space);
  if (rt.session != XR_NULL_HANDLE) xrDestroySession(rt.session);
  rt.space = XR_NULL_HANDLE;
  // The null handle is what marks the session as closed: the PreUpdate system and the AfterFrame
  // hook test it and skip their work.
  rt.session = XR_NULL_HANDLE;
  rt.frame_begun = false;
  world.insert_resource(XrSessionStatus{phase, false});
}

// Callers return right after this, since the session, its space and the eye entities no longer
// exist.
void fail(World& world, XrRuntime& rt, const char* call, XrResult result) {
  log().warn("OpenXR runtime failed in {} ({}); VR views stop", call, xr_result_name(result));
  close_session(world, rt, XrPhase::Failed);
}

// Different runtime states can map to one status, as SYNCHRONIZED and VISIBLE do, so the resource
// is only replaced when its value differs.
void set_state(World& world, XrPhase phase, bool focused) { world.set_resource_if_changed(XrSessionStatus{phase, focused}); }

// Follows one session state change.
void on_state(World& world, XrRuntime& rt, ::XrSessionState state) {
  // The phase before this event; it decides which of the following states count. A missing status
  // is taken as Idle.
  const XrSessionStatus* current = world.resource<XrSessionStatus>();
  const XrPhase phase = current ? current->phase : XrPhase::Idle;
  switch (state) {
    case XR_SESSION_STATE_READY: {
      XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO};
      begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
      // A session may begin only in the READY state. The cameras are spawned after it succeeds, so
      // a failure leaves none behind.
      if (XrResult r = xrBeginSession(rt.session, &begin); failed(r)) return fail(world, rt, "xrBeginSession", r);
      spawn_eyes(world, rt);
      set_state(world, XrPhase::Running, false);
      log().info("OpenXR session running ({} x {} per eye)", rt.view_sizes[0].width, rt.view_sizes[0].height);
      break;
    }
    case XR_SESSION_STATE_SYNCHRONIZED:
    case XR_SESSION_STATE_VISIBLE:
      // These states also arrive when focus is lost, so they clear the focused flag. The phase
      // test keeps them from turning a session that is not running into a running one.
      if (phase == XrPhase::Running) set_state(world, XrPhase::Running, false);
      break;
    case XR_SESSION_STATE_FOCUSED:
      if (phase == XrPhase::Running) set_state(world, XrPhase::Running, true);
      break;
    // The session is ended but its handle is kept, so event polling goes on and a later READY can
    // start it again with new cameras.
    case XR_SESSION_STATE_STOPPING:
      despawn_eyes(world, rt);
      rt.frame_begun = false;
      if (XrResult r = xrEndSession(rt.session); failed(r)) return fail(world, rt, "xrEndSession", r);
      set_state(world, XrPhase::Stopping, false);
      log().info("OpenXR session stopped");
      break;
    case XR_SESSION_STATE_IDLE:
      // IDLE is also the first state of a new session, where the phase is Idle already; only the
      // return from Stopping needs an update.
      if (phase == XrPhase::Stopping) set_state(world, XrPhase::Idle, false);
      break;
    case XR_SESSION_STATE_LOSS_PENDING:
      log().warn("OpenXR session lost; VR views stop");
      close_session(world, rt, XrPhase::LossPending);
      break;
    case XR_SESSION_STATE_EXITING:
      log().info("OpenXR session exits");
      close_session(world, rt, XrPhase::Exiting);
      break;
    default: break;
  }
}

void poll_events(World& world, XrRuntime& rt) {
  for (;;) {
    // A fresh buffer for each poll, because the runtime overwrites the type tag with that of the
    // event it delivers.
    XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
    const XrResult r = xrPollEvent(rt.instance, &event);
    if (r == XR_EVENT_UNAVAILABLE) return;
    if (failed(r)) return fail(world, rt, "xrPollEvent", r);
    if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
      const auto& changed = reinterpret_cast<const XrEventDataSessionStateChanged&>(event);
      // An earlier event in this same loop may have closed the session, so the handle is checked
      // for each event and late ones are dropped.
      if (rt.session != XR_NULL_HANDLE && changed.session == rt.session) on_state(world, rt, changed.state);
    } else if (event.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING && rt.session != XR_NULL_HANDLE) {
      log().warn("OpenXR runtime going away; VR views stop");
      close_session(world, rt, XrPhase::LossPending);
    }
  }
}

// OpenXR stores x, y, z, w while glm's constructor takes w first: the identity (0, 0, 0, 1)
// becomes {1, 0, 0, 0}.
glm::quat to_glm(const XrQuaternionf& q) { return {q.w, q.x, q.y, q.z}; }

// Wait, begin, locate the views and hand each eye its image. Runs in PreUpdate.
void begin_xr_frame(World& world, XrRuntime& rt) {
  XrFrameWaitInfo wait{XR_TYPE_FRAME_WAIT_INFO};
  rt.frame_state = XrFrameState{XR_TYPE_FRAME_STATE};
  // Blocks until the runtime wants the next frame, which paces the whole app to the headset while
  // the session runs. It must come before xrBeginFrame, and its predicted display time is needed
  // below and again when the frame ends.
  if (XrResult r = xrWaitFrame(rt.session, &wait, &rt.frame_state); failed(r)) return fail(world, rt, "xrWaitFrame", r);
  XrFrameBeginInfo begin{XR_TYPE_FRAME_BEGIN_INFO};
  if (XrResult r = xrBeginFrame(rt.session, &begin); failed(r)) return fail(world, rt, "xrBeginFrame", r);
  rt.frame_begun = true;

  XrViewLocateInfo locate{XR_TYPE_VIEW_LOCATE_INFO};
  locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  // Poses are predicted for the moment the image will be seen, not for now, so the view keeps up
  // with head movement.
  locate.displayTime = rt.frame_state.predictedDisplayTime;
  locate.space = rt.space;
  XrViewState view_state{XR_TYPE_VIEW_STATE};
  uint32_t count = 0;
  rt.views.fill({XR_TYPE_VIEW});
  if (XrResult r = xrLocateViews(rt.session, &locate, &view_state, kEyes, &count, rt.views.data()); failed(r))
    return fail(world, rt, "xrLocateViews", r);
  const XrViewStateFlags needed = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
  // Both bits must be set: a headset that reports orientation but has no valid position counts as
  // not located.
  rt.views_valid = count == kEyes && (view_state.viewStateFlags & needed) == needed;
  // When false, the cameras are switched off and no image is acquired, yet the frame stays begun
  // and end_xr_frame still ends it, without a layer.
  const bool render = rt.frame_state.shouldRender && rt.views_valid;

  for (uint32_t i = 0; i < kEyes; ++i) {
    const Entity eye = rt.eyes[i];
    if (!world.alive(eye)) continue;
    Camera3d* camera = world.get<Camera3d>(eye);
    // Written only when the value flips, so the camera is marked changed on transitions rather
    // than every frame.
    if (camera && camera->active != render) {
      camera->active = render;
      world.set_changed<Camera3d>(eye);
    }
    if (!render) continue;
    const XrView& view = rt.views[i];
    if (auto* transform = world.get<engine::Transform>(eye)) {
      transform->translation = {view.pose.position.x, view.pose.position.y, view.pose.position.z};
      // Normalised so that rounding in the runtime's quaternion cannot bring scale into the
      // camera's rotation.
      transform->rotation = glm::normalize(to_glm(view.pose.orientation));
      world.set_changed<engine::Transform>(eye);
    }
    if (auto* projection = world.get<Projection>(eye)) {
      // The angles are signed radians from the view axis, with left and down normally negative:
      // -45 degrees gives -1 and +45 gives 1. The four sides are kept apart because a headset's
      // frusta are usually asymmetric.
      projection->tangents = FrustumTangents{std::tan(view.fov.angleLeft), std::tan(view.fov.angleRight),
                                             std::tan(view.fov.angleDown), std::tan(view.fov.angleUp)};
      world.set_changed<Projection>(eye);
    }
    EyeSwapchain& chain = rt.swapchains[i];
    uint32_t index = 0;
    XrSwapchainImageAcquireInfo acquire{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
    // The runtime picks the image, so the index can differ each frame and the render target has to
    // be set anew.
    if (XrResult r = xrAcquireSwapchainImage(chain.handle, &acquire, &index); failed(r))
      return fail(world, rt, "xrAcquireSwapchainImage", r);
    chain.acquired = index;
    XrSwapchainImageWaitInfo wait_image{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    // The compositor may still be reading the acquired image; drawing may start only after this
    // wait, however long it takes.
    wait_image.timeout = XR_INFINITE_DURATION;
    if (XrResult r = xrWaitSwapchainImage(chain.handle, &wait_image); failed(r))
      return fail(world, rt, "xrWaitSwapchainImage", r);
    if (index < chain.images.size())
      world.set_if_changed(eye, RenderTarget{chain.images[index], chain.width, chain.height});
  }
}

// Release the eyes' images and end the frame. Runs after the renderer.
void end_xr_frame(World& world, XrRuntime& rt) {
  // No frame is open when the session is not running or has stopped or failed since PreUpdate.
  if (!rt.frame_begun) return;
  rt.frame_begun = false;
  bool all_drawn = rt.frame_state.shouldRender && rt.views_valid;
  std::array<XrCompositionLayerProjectionView, kEyes> views;
  for (uint32_t i = 0; i < kEyes; ++i) {
    EyeSwapchain& chain = rt.swapchains[i];
    // An eye without an image cannot fill its half of the projection layer, so the whole layer is
    // left out. Its entry in `views` stays unset, which is harmless because the array is then not
    // submitted.
    if (!chain.acquired) {
      all_drawn = false;
      continue;
    }
    chain.acquired.reset();
    XrSwapchainImageReleaseInfo release{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    // The image has to be released before xrEndFrame can refer to its swapchain in a layer.
    if (XrResult r = xrReleaseSwapchainImage(chain.handle, &release); failed(r))
      return fail(world, rt, "xrReleaseSwapchainImage", r);
    views[i] = {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
    // The pose and field of view the eye was drawn with, so the runtime can correct for head
    // movement since then.
    views[i].pose = rt.views[i].pose;
    views[i].fov = rt.views[i].fov;
    views[i].subImage.swapchain = chain.handle;
    views[i].subImage.imageRect = {{0, 0}, {int32_t(chain.width), int32_t(chain.height)}};
  }
  XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
  layer.space = rt.space;
  layer.viewCount = kEyes;
  layer.views = views.data();
  const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};
  XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
  end.displayTime = rt.frame_state.predictedDisplayTime;
  end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
  // Every begun frame must be ended, even with nothing to show: zero layers is a valid, empty
  // frame.
  end.layerCount = all_drawn ? 1 : 0;
  end.layers = all_drawn ? layers : nullptr;
  if (XrResult r = xrEndFrame(rt.session, &end); failed(r)) fail(world, rt, "xrEndFrame", r);
}

}  // namespace

void OpenXrPlugin::build(App& app) {
  // The session shares the window's GL context, so the plugin has to be built after the window
  // exists. Otherwise it adds no resource, system or hook.
  if (!app.world.has_resource<Window>()) {
    log().warn("OpenXR: no window to share a GL context with; the desktop view goes on");
    return;
  }
  XrRuntime rt;
  if (auto reason = open_runtime(rt, reference_space)) {
    log().warn("VR views off: {}; the desktop view goes on", *reason);
    return;  // destroying `rt` closes whatever was opened
  }
  // Spawned before `rt` moves into the world, so the stored runtime already knows its root. It
  // outlives individual sessions, while the eyes come and go beneath it.
  rt.root = app.world.spawn_with(XrTrackingRoot{}, engine::Transform{}, engine::GlobalTransform{},
                                 engine::Name{"xr_tracking_root"});
  app.world.insert_resource(std::move(rt));
  app.insert_resource(XrSessionStatus{});

  app.add_system(engine::Label::PreUpdate, engine::system("torvane::render::xr_frame_begin", [](engine::SystemContext& ctx) {
                   XrRuntime* rt = ctx.world.resource<XrRuntime>();
                   if (!rt || rt->session == XR_NULL_HANDLE) return;
                   poll_events(ctx.world, *rt);
                   // Read after polling, because the events just handled may have started, stopped
                   // or closed the session; the handle is tested again for the same reason.
                   const XrSessionStatus* state = ctx.world.resource<XrSessionStatus>();
                   if (rt->session != XR_NULL_HANDLE && state && state->running()) begin_xr_frame(ctx.world, *rt);
                 }));
  app.add_hook(engine::Hook::AfterFrame, [](App& a) {
    // Runs whatever the phase; end_xr_frame itself returns when no frame was begun.
    if (XrRuntime* rt = a.world.resource<XrRuntime>(); rt && rt->session != XR_NULL_HANDLE) end_xr_frame(a.world, *rt);
  });
  app.add_hook(engine::Hook::Exit, [](App& a) {
    XrRuntime* rt = a.world.resource<XrRuntime>();
    if (!rt || rt->instance == XR_NULL_HANDLE) return;
    const XrSessionStatus* state = a.world.resource<XrSessionStatus>();
    if (state && state->running()) {
      // End the session the way a runtime expects: ask, then end once it says stopping.
      xrRequestExitSession(rt->session);
    }
    close_session(a.world, *rt, XrPhase::Exiting);
    xrDestroyInstance(rt->instance);
    // The resource is still in the world; clearing the handle keeps its destructor from destroying
    // the instance a second time.
    rt->instance = XR_NULL_HANDLE;
  });
}

}  // namespace torvane::render
