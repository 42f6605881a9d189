// Raw joystick input on Linux: sticks, yokes and rudder pedals read straight from /dev/input/event*.
//
// Their axes and buttons keep the kernel's codes, named the way the bindings file names them:
//   absolute axes 0 … 10   "X", "Y", "Z", "RX", "RY", "RZ", "THROTTLE", "RUDDER", "WHEEL", "GAS", "BRAKE"
//   absolute axes 16 … 23  "HAT0X", "HAT0Y", … "HAT3X", "HAT3Y"
//   other absolute axes    "ABS" + decimal code ("ABS40")
//   buttons 0x120 … 0x12F  "B1" … "B16" (the joystick block: BTN_TRIGGER, BTN_THUMB, …)
//   buttons 0x2C0 … 0x2E7  "B17" … "B56" (the additional trigger buttons)
//   other buttons          "K" + decimal code ("K305")
// Axis values are scaled from the kernel's range to [-1, 1]; hats read -1, 0 or 1. The first hat also
// holds and presses "DPadUp", "DPadDown", "DPadLeft" and "DPadRight" (up is the hat's negative Y), so the
// trim buttons of a stick's default bindings work from its hat.
//
// Which devices are read (`classify`):
//   - a device with the gamepad button BTN_SOUTH (code 0x130, also called BTN_GAMEPAD / BTN_A) is a game
//     controller: SDL builds a game-controller mapping for exactly these, and game controllers come
//     through SDL's game-controller API, so they are skipped here;
//   - accelerometers (input property 6), mice (a button in 0x110 … 0x117) and touch pads, touch screens
//     and tablets (a button in 0x140 … 0x14F) are skipped;
//   - everything else that has a joystick button (0x120 … 0x12F, 0x2C0 … 0x2E7) or one of the absolute
//     axes 0 … 10 or 16 … 23 is read as a stick, yoke or set of pedals.
//
// A device is known by its kernel name alone, stable across restarts and replugging. Devices with the
// same name share one snapshot; a name is kept byte for byte, control characters included. Snapshots are
// appended in order of first appearance and never removed: a device that goes away keeps its snapshot
// with `connected` false, its last axis values and its last held buttons.
//
// The device layer is the `InputSource` interface: the system's /dev/input (`open_system_source`) or a
// recorded source fed with capability dumps and event streams. Everything else here is plain logic over
// it and runs on any system.
#pragma once

#include "engine/app.hpp"
#include "engine/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace torvane::evdev_backend {

// ---- Kernel event codes used here (the values of linux/input-event-codes.h) --------------------------

inline constexpr std::uint16_t kEvSyn = 0x00, kEvKey = 0x01, kEvAbs = 0x03;
inline constexpr std::uint16_t kSynReport = 0, kSynDropped = 3;
inline constexpr std::uint16_t kAbsX = 0x00, kAbsY = 0x01, kAbsZ = 0x02, kAbsRx = 0x03, kAbsRy = 0x04,
                               kAbsRz = 0x05, kAbsThrottle = 0x06, kAbsRudder = 0x07, kAbsBrake = 0x0a,
                               kAbsHat0X = 0x10, kAbsHat0Y = 0x11, kAbsHat3Y = 0x17, kAbsMisc = 0x28;
inline constexpr std::uint16_t kBtnMouse = 0x110, kBtnTrigger = 0x120, kBtnThumb = 0x121, kBtnThumb2 = 0x122,
                               kBtnTop = 0x123, kBtnDead = 0x12f, kBtnSouth = 0x130, kBtnEast = 0x131,
                               kBtnToolPen = 0x140, kBtnTouch = 0x14a, kBtnTriggerHappy1 = 0x2c0,
                               kBtnTriggerHappy40 = 0x2e7;
inline constexpr std::uint16_t kPropAccelerometer = 0x06;

// ---- Device layer ------------------------------------------------------------------------------------------

// One input_event record without its time stamp.
struct InputEvent {
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
  bool operator==(const InputEvent&) const = default;
};

// Range of an absolute axis as the kernel reports it.
struct AbsRange {
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
};

// The live state of a device: raw absolute axis values and the buttons held down.
struct DeviceState {
  std::map<std::uint16_t, std::int32_t> abs;
  std::set<std::uint16_t> keys_down;
};

// What a device says about itself when opened.
struct Capabilities {
  std::string name;                           // kernel name, bytes as reported
  std::map<std::uint16_t, AbsRange> abs;      // absolute axes and their ranges
  std::set<std::uint16_t> keys;               // key and button codes it can send
  bool accelerometer = false;                 // input property INPUT_PROP_ACCELEROMETER
  DeviceState state;                          // the state at the moment it was opened
};

enum class ReadStatus { Ok, Gone };

// Access to the event devices. Paths identify devices while they are open; nothing here blocks.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // Paths of the event devices present now, in a stable order.
  virtual std::vector<std::string> list() = 0;
  // Opens a device and reads its capabilities; the error text says why it could not be opened.
  virtual engine::Result<Capabilities> open(const std::string& path) = 0;
  // Appends every event waiting on an open device; Gone once the device has been removed.
  virtual ReadStatus read(const std::string& path, std::vector<InputEvent>& out) = 0;
  // The current state of an open device, after the kernel dropped events; absent if it cannot be read.
  virtual std::optional<DeviceState> resync(const std::string& path) = 0;
  virtual void close(const std::string& path) = 0;
};

// The event devices of the system (`dir` is normally /dev/input); null on other systems and when the
// folder does not exist. Devices are listed by event number (event2 before event10).
std::shared_ptr<InputSource> open_system_source(const std::string& dir = "/dev/input");

// A source that replays capability dumps and event streams.
class RecordedSource : public InputSource {
 public:
  // Makes a device appear at `path` with these capabilities; replaces whatever was there.
  void plug(const std::string& path, Capabilities caps);
  // The device goes away: it leaves the listing and an open handle reads as gone.
  void unplug(const std::string& path);
  // Opening `path` fails with a permission error while it is denied.
  void deny(const std::string& path, bool denied = true);
  // Events delivered by the next read.
  void push(const std::string& path, std::vector<InputEvent> events);
  // What a resync of `path`, and its next opening, report from now on (at first, its dump's state).
  void set_state(const std::string& path, DeviceState state);
  // How often `path` has been opened successfully.
  int open_count(const std::string& path) const;

  std::vector<std::string> list() override;
  engine::Result<Capabilities> open(const std::string& path) override;
  ReadStatus read(const std::string& path, std::vector<InputEvent>& out) override;
  std::optional<DeviceState> resync(const std::string& path) override;
  void close(const std::string& path) override;

 private:
  struct Device {
    Capabilities caps;
    DeviceState state;
    std::vector<InputEvent> queued;
    bool present = false;
    bool denied = false;
    bool open = false;
    int opens = 0;
  };
  std::map<std::string, Device> devices_;
};

// ---- Naming and classification ------------------------------------------------------------------------

enum class DeviceClass { Joystick, GameController, Other };

DeviceClass classify(const Capabilities& caps);

// "X" … "BRAKE", "HAT0X" … "HAT3Y", otherwise "ABS" + code.
std::string axis_name(std::uint16_t abs_code);
// "B1" … "B16", "B17" … "B56", otherwise "K" + code.
std::string button_name(std::uint16_t key_code);
// A raw value scaled from [minimum, maximum] to [-1, 1] and clamped; a hat (codes 16 … 23) gives -1, 0 or
// 1 by the side of the range's middle it is on. An empty or reversed range gives 0 for an axis.
float normalise_axis(std::uint16_t abs_code, std::int32_t value, AbsRange range);

// ---- Per-device state ----------------------------------------------------------------------------------

// What one open device contributes to a frame.
struct DeviceFrame {
  std::string name;
  std::vector<std::pair<std::string, float>> axes;  // axes first reported or changed, by code
  std::set<std::string> held;                       // buttons held now
  std::vector<std::string> pressed;                 // buttons pressed since the last frame, in order
};

// Turns the event stream of one device into its state. Events take effect at the SYN_REPORT that closes
// their packet; a packet still open at the end of a batch waits for the next one. After SYN_DROPPED every
// event up to and including the next SYN_REPORT is discarded and the state is replaced by a resync.
class DeviceReader {
 public:
  using Resync = std::function<std::optional<DeviceState>()>;

  // Starts from the state of the dump; every axis counts as reported in the first frame.
  explicit DeviceReader(Capabilities caps);

  const Capabilities& caps() const { return caps_; }
  // `resync` gives the device's current state (absent: buttons are released, axes stay).
  void feed(std::span<const InputEvent> events, const Resync& resync);
  // This frame's contribution; the reported axes and presses start afresh afterwards.
  DeviceFrame take_frame();

 private:
  void commit();
  void press(const std::string& name);
  void apply_state(const DeviceState& state);
  void update_dpad();

  Capabilities caps_;
  std::map<std::uint16_t, std::int32_t> raw_;
  std::set<std::uint16_t> dirty_;
  std::set<std::uint16_t> keys_down_;
  std::set<std::string> dpad_;
  std::vector<std::string> pressed_;
  std::vector<InputEvent> packet_;
  bool dropping_ = false;
};

// ---- Snapshots -------------------------------------------------------------------------------------------

// One device name as the rest of the simulator sees it.
struct DeviceSnapshot {
  std::string name;
  std::map<std::string, float> axes;  // last value of every axis ever reported, in [-1, 1]
  std::set<std::string> held;         // buttons held (the last seen set once disconnected)
  std::vector<std::string> pressed;   // buttons pressed in this frame, no duplicates
  bool connected = false;             // a device of this name is open
  bool operator==(const DeviceSnapshot&) const = default;
};

// Folds the frames of every open device into the snapshots, in order: a name seen for the first time gets
// a new snapshot at the end; each snapshot's `pressed` is emptied; every open device then writes its
// reported axes (a later device wins) and adds its presses (no duplicates); `held` becomes the union of
// the open devices of that name and `connected` whether there is one. Returns whether anything changed.
bool apply_frame(std::vector<DeviceSnapshot>& snapshots, const std::vector<DeviceFrame>& frames);

// Keeps the open devices of a source: rescans for new and removed devices every `rescan_interval`
// seconds, reads every open device once per poll and folds the result into the snapshots.
class Backend {
 public:
  explicit Backend(std::shared_ptr<InputSource> source, double rescan_interval = 2.0);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // One frame at time `now` (seconds); returns whether `snapshots` changed.
  bool poll(double now, std::vector<DeviceSnapshot>& snapshots);

 private:
  struct Open {
    std::string path;
    DeviceReader reader;
  };
  void rescan();

  std::shared_ptr<InputSource> source_;
  double interval_;
  std::optional<double> next_scan_;
  std::vector<Open> open_;
  std::set<std::string> skipped_;  // paths looked at and not read (game controllers, mice, …)
  std::set<std::string> failed_;   // paths whose open failure has been logged
};

// ---- Plugin --------------------------------------------------------------------------------------------

// Resource: every stick, yoke and set of pedals seen during the run.
struct EvdevDevices {
  std::vector<DeviceSnapshot> devices;
};

// Inserts `EvdevDevices` and, when a source exists, polls it once per frame in PreUpdate (system
// "torvane::evdev_backend::poll_devices"). Without /dev/input the resource stays empty.
class EvdevPlugin {
 public:
  EvdevPlugin();  // the system's /dev/input
  explicit EvdevPlugin(std::shared_ptr<InputSource> source);
  std::string name() const { return "torvane::evdev_backend::EvdevPlugin"; }
  void build(engine::App& app);

 private:
  std::shared_ptr<InputSource> source_;
  bool system_ = true;
};

}  // namespace torvane::evdev_backend
