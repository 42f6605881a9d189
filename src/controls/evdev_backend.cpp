/*
 * Turns raw evdev input into named joystick snapshots kept in a world resource. An InputSource
 * lists devices and delivers their events; Backend opens the ones classified as joysticks and
 * gives each a DeviceReader. On every poll the reader collects events into packets, applies them
 * at each SYN report and hands over a DeviceFrame, and the frames are then merged into the
 * snapshots by device name. After dropped events a reader rebuilds its state through a resync
 * callback. One source replays queued events, another reads the Linux event devices, and the
 * plugin runs the poll in PreUpdate.
 */
#include "controls/evdev_backend.hpp"

#include "engine/log.hpp"
#include "engine/time.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#ifdef __linux__
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#endif

namespace torvane::evdev_backend {

namespace {

constexpr const char* kTarget = "torvane::evdev_backend";

// The position in the table is the axis code itself, from 0 for X to 10 for BRAKE, so the order
// must not change.
constexpr std::array<const char*, 11> kAxisNames{"X",  "Y",        "Z",      "RX",    "RY",   "RZ",
                                                 "THROTTLE", "RUDDER", "WHEEL", "GAS", "BRAKE"};

bool is_hat(std::uint16_t abs_code) { return abs_code >= kAbsHat0X && abs_code <= kAbsHat3Y; }

bool is_joystick_button(std::uint16_t k) {
  return (k >= kBtnTrigger && k <= kBtnDead) ||
         (k >= kBtnTriggerHappy1 && k <= kBtnTriggerHappy40);
}

}  // namespace

// ---- Naming and classification ------------------------------------------------------------------------

std::string axis_name(std::uint16_t abs_code) {
  if (abs_code < kAxisNames.size()) return kAxisNames[abs_code];
  if (is_hat(abs_code)) {
    // Hat codes come in X and Y pairs. An offset of 3 gives 3 / 2 = 1 and an odd remainder, hence
    // "HAT1Y".
    const int n = abs_code - kAbsHat0X;
    return fmt::format("HAT{}{}", n / 2, n % 2 == 0 ? 'X' : 'Y');
  }
  return fmt::format("ABS{}", abs_code);
}

std::string button_name(std::uint16_t key_code) {
  // Clearing the low four bits matches the 16 codes from kBtnTrigger (288) on, which become B1 to
  // B16. The trigger-happy range starts at 704 and carries on without a gap: 704 - 687 = 17, so
  // B17.
  if ((key_code & ~0xfu) == kBtnTrigger) return fmt::format("B{}", key_code - 287);
  if (key_code >= kBtnTriggerHappy1 && key_code <= kBtnTriggerHappy40)
    return fmt::format("B{}", key_code - 687);
  return fmt::format("K{}", key_code);
}

// Maps a raw value to -1..1. Hats only give -1, 0 or 1, depending on the side of the middle; other
// axes scale linearly, so 250 in a range of 0 to 1000 gives 2 * 0.25 - 1 = -0.5. Values outside
// the range are clamped.
float normalise_axis(std::uint16_t abs_code, std::int32_t value, AbsRange range) {
  // Doubles hold every 32-bit integer exactly and keep hi - lo from overflowing when the range
  // spans most of the integer type.
  const double lo = range.minimum, hi = range.maximum, v = value;
  if (is_hat(abs_code)) {
    const double mid = 0.5 * (lo + hi);
    return v > mid ? 1.0f : v < mid ? -1.0f : 0.0f;
  }
  // An empty or reversed range reads as centred, and the division below never sees zero.
  if (!(hi > lo)) return 0.0f;
  return static_cast<float>(std::clamp(2.0 * (v - lo) / (hi - lo) - 1.0, -1.0, 1.0));
}

// The order of the tests decides. A gamepad is recognised before the accelerometer test, so one
// with a motion sensor is still a GameController.
DeviceClass classify(const Capabilities& caps) {
  if (caps.keys.count(kBtnSouth)) return DeviceClass::GameController;
  if (caps.accelerometer) return DeviceClass::Other;
  bool joystick_key = false;
  for (std::uint16_t k : caps.keys) {
    if ((k >= kBtnMouse && k < kBtnMouse + 8) ||
        (k >= kBtnToolPen && k < kBtnToolPen + 16))
      return DeviceClass::Other;
    // Only remembered here, not returned, so a mouse or pen code anywhere in the set still
    // outweighs the joystick buttons.
    joystick_key = joystick_key || is_joystick_button(k);
  }
  if (joystick_key) return DeviceClass::Joystick;
  // Devices without joystick buttons, such as plain pedals, still qualify through a stick-type
  // axis or a hat.
  for (const auto& [c, range] : caps.abs)
    if (c <= kAbsBrake || is_hat(c)) return DeviceClass::Joystick;
  return DeviceClass::Other;
}

// ---- Per-device state ----------------------------------------------------------------------------------

DeviceReader::DeviceReader(Capabilities caps) : caps_(std::move(caps)) {
  // Every axis with a range gets a raw value, 0 if the initial state has none, and is marked dirty
  // so that the first frame reports all axes.
  for (const auto& [c, range] : caps_.abs) {
    auto it = caps_.state.abs.find(c);
    raw_[c] = it == caps_.state.abs.end() ? 0 : it->second;
    dirty_.insert(c);
  }
  keys_down_ = caps_.state.keys_down;
  // Buttons already held when the device appears are held, not pressed.
  update_dpad();
  // A hat that is already deflected has just queued a press in update_dpad. It is dropped here,
  // while dpad_ keeps the direction as held.
  pressed_.clear();
}

// Events take effect only at a SYN report, so half a packet is never visible. packet_ and
// dropping_ are members because a packet or a gap may continue into the next call.
void DeviceReader::feed(std::span<const InputEvent> events, const Resync& resync) {
  for (const InputEvent& ev : events) {
    if (ev.type == kEvSyn) {
      if (ev.code == kSynDropped) {
        // The kernel has lost events, so the packet collected so far is incomplete. Everything up
        // to and including the next report is discarded.
        packet_.clear();
        dropping_ = true;
      } else if (ev.code == kSynReport) {
        if (dropping_) {
          dropping_ = false;
          packet_.clear();
          std::optional<DeviceState> state = resync ? resync() : std::nullopt;
          // Without a fresh state the axes keep their last values and all buttons count as
          // released, so a release lost in the gap cannot leave a button stuck.
          if (!state) state = DeviceState{raw_, {}};
          apply_state(*state);
        } else {
          commit();
        }
      }
      continue;
    }
    if (!dropping_ && (ev.type == kEvAbs || ev.type == kEvKey)) packet_.push_back(ev);
  }
}

void DeviceReader::commit() {
  bool hat = false;
  for (const InputEvent& ev : packet_) {
    if (ev.type == kEvAbs) {
      auto it = raw_.find(ev.code);
      if (it == raw_.end()) continue;  // an axis without a known range
      if (it->second != ev.value) {
        it->second = ev.value;
        dirty_.insert(ev.code);
      }
      // Only the first hat drives the DPad names; further hats are reported as axes alone.
      hat = hat || ev.code == kAbsHat0X || ev.code == kAbsHat0Y;
    } else if (ev.value == 1) {
      // insert fails for a key that is already down, so a repeated down event gives no second
      // press. The press stays queued even if the release follows before the next frame, so a
      // short tap is not lost.
      if (keys_down_.insert(ev.code).second) press(button_name(ev.code));
    } else if (ev.value == 0) {
      keys_down_.erase(ev.code);
    }  // 2 is auto-repeat
  }
  packet_.clear();
  // Done once after the whole packet, so a diagonal move sees the new X and the new Y together.
  if (hat) update_dpad();
}

// Reconciles with a complete state: changed axes become dirty and newly held keys count as
// pressed. Keys missing from the state are released by replacing the set.
void DeviceReader::apply_state(const DeviceState& state) {
  for (const auto& [c, value] : state.abs) {
    auto it = raw_.find(c);
    if (it != raw_.end() && it->second != value) {
      it->second = value;
      dirty_.insert(c);
    }
  }
  for (std::uint16_t k : state.keys_down)
    if (!keys_down_.count(k)) press(button_name(k));
  keys_down_ = state.keys_down;
  update_dpad();
}

void DeviceReader::update_dpad() {
  auto hat = [&](std::uint16_t c) {
    auto it = caps_.abs.find(c);
    // A device without this hat axis reads as centred and so never holds a direction.
    return it == caps_.abs.end() ? 0.0f : normalise_axis(c, raw_[c], it->second);
  };
  const float x = hat(kAbsHat0X), y = hat(kAbsHat0Y);
  std::set<std::string> now;
  for (auto [on, name] : {std::pair{y < 0, "DPadUp"}, std::pair{y > 0, "DPadDown"},
                          std::pair{x < 0, "DPadLeft"}, std::pair{x > 0, "DPadRight"}}) {
    if (!on) continue;
    now.insert(name);
    // Only directions that were not held before count as pressed: rolling from up to up-right
    // presses DPadRight alone, with both names held afterwards.
    if (!dpad_.count(name)) press(name);
  }
  dpad_ = std::move(now);
}

void DeviceReader::press(const std::string& name) {
  // Keeps the order of first presses; two taps of one button within a frame are reported once.
  if (std::find(pressed_.begin(), pressed_.end(), name) == pressed_.end()) pressed_.push_back(name);
}

// Axes and presses cover what has happened since the last call and are emptied here, while held is
// the full current set each time.
DeviceFrame DeviceReader::take_frame() {
  DeviceFrame f;
  f.name = caps_.name;
  // Every code in dirty_ comes from the axes in caps_.abs, so the lookups with [] find existing
  // entries and add none.
  for (std::uint16_t c : dirty_) f.axes.emplace_back(axis_name(c), normalise_axis(c, raw_[c], caps_.abs[c]));
  for (std::uint16_t k : keys_down_) f.held.insert(button_name(k));
  f.held.insert(dpad_.begin(), dpad_.end());
  f.pressed = std::move(pressed_);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly.
  pressed_.clear();
  dirty_.clear();
  return f;
}

// ---- Snapshots -------------------------------------------------------------------------------------------

bool apply_frame(std::vector<DeviceSnapshot>& snapshots, const std::vector<DeviceFrame>& frames) {
  bool changed = false;
  for (DeviceSnapshot& s : snapshots) {
    // A press lasts for a single call. Removing last time's presses is itself a change that
    // readers must hear about.
    changed = changed || !s.pressed.empty();
    s.pressed.clear();
  }
  // Runs parallel to snapshots. An empty optional means that no frame came in for the snapshot, an
  // empty set that the device is there with nothing held.
  std::vector<std::optional<std::set<std::string>>> held(snapshots.size());
  for (const DeviceFrame& f : frames) {
    // Matching by name lets a replugged device continue its old snapshot. Two devices of the same
    // name share one, with their held buttons united.
    auto it = std::find_if(snapshots.begin(), snapshots.end(), [&](const auto& s) { return s.name == f.name; });
    // For an unknown name this is the old size, which is exactly the index of the snapshot
    // appended below. An index is used because push_back may invalidate the iterator.
    const size_t i = size_t(it - snapshots.begin());
    if (it == snapshots.end()) {
      snapshots.push_back(DeviceSnapshot{f.name, {}, {}, {}, false});
      held.emplace_back();
      changed = true;
    }
    DeviceSnapshot& s = snapshots[i];
    for (const auto& [axis, value] : f.axes) {
      auto [at, added] = s.axes.try_emplace(axis, value);
      if (added || at->second != value) changed = true;
      at->second = value;
    }
    for (const std::string& p : f.pressed) {
      if (std::find(s.pressed.begin(), s.pressed.end(), p) != s.pressed.end()) continue;
      s.pressed.push_back(p);
      changed = true;
    }
    if (!held[i]) held[i].emplace();
    held[i]->insert(f.held.begin(), f.held.end());
  }
  for (size_t i = 0; i < snapshots.size(); ++i) {
    DeviceSnapshot& s = snapshots[i];
    const bool connected = held[i].has_value();
    if (connected && s.held != *held[i]) {
      s.held = std::move(*held[i]);
      changed = true;
    }
    // Snapshots are never removed: one without a frame keeps its last axis values and is marked as
    // not connected.
    if (s.connected != connected) {
      s.connected = connected;
      changed = true;
    }
  }
  return changed;
}

// ---- Backend -------------------------------------------------------------------------------------------

Backend::Backend(std::shared_ptr<InputSource> source, double rescan_interval)
    : source_(std::move(source)), interval_(rescan_interval) {}

Backend::~Backend() {
  for (const Open& o : open_) source_->close(o.path);
}

void Backend::rescan() {
  auto log = engine::logger(kTarget);
  const std::vector<std::string> paths = source_->list();
  const std::set<std::string> present(paths.begin(), paths.end());
  // A path that went away may come back as another device: look at it afresh then.
  std::erase_if(skipped_, [&](const std::string& p) { return !present.count(p); });
  std::erase_if(failed_, [&](const std::string& p) { return !present.count(p); });

  for (const std::string& path : paths) {
    if (skipped_.count(path) ||
        std::any_of(open_.begin(), open_.end(), [&](const Open& o) { return o.path == path; }))
      continue;
    engine::Result<Capabilities> caps = source_->open(path);
    if (!caps) {
      // The path is tried again at every scan, so access granted later is noticed, but the error
      // is logged only once until the path opens or disappears.
      if (failed_.insert(path).second) log->info("{}", caps.error());
      continue;
    }
    failed_.erase(path);
    switch (classify(*caps)) {
      case DeviceClass::GameController:
        log->debug("{} {:?}: game controller, read through SDL", path, caps->name);
        source_->close(path);
        // Remembering the path saves opening and classifying the device again at each scan for as
        // long as it is listed.
        skipped_.insert(path);
        break;
      case DeviceClass::Other:
        source_->close(path);
        skipped_.insert(path);
        break;
      case DeviceClass::Joystick:
        log->info("joystick {:?} on {}: {} axes, {} buttons", caps->name, path, caps->abs.size(),
                  caps->keys.size());
        // The capabilities are moved into the reader, so the log line has to come first. The
        // source keeps the device open from here on.
        open_.push_back(Open{path, DeviceReader(std::move(*caps))});
        break;
    }
  }
}

bool Backend::poll(double now, std::vector<DeviceSnapshot>& snapshots) {
  // Scans on the first call, when the interval is over, or when the clock has jumped back. With an
  // interval of 2 and the next scan due at 10, a time of 7 is below 8 and scans at once instead of
  // waiting.
  if (!next_scan_ || now >= *next_scan_ || now < *next_scan_ - interval_) {
    rescan();
    next_scan_ = now + interval_;
  }
  std::vector<DeviceFrame> frames;
  std::vector<InputEvent> events;
  for (auto it = open_.begin(); it != open_.end();) {
    events.clear();
    const ReadStatus status = source_->read(it->path, events);
    if (status == ReadStatus::Gone) {
      engine::logger(kTarget)->info("joystick {:?} on {} removed", it->reader.caps().name, it->path);
      // The device yields no frame this time, which makes apply_frame mark it as disconnected.
      // Leaving open_ also lets a later scan open the path again.
      source_->close(it->path);
      it = open_.erase(it);
      continue;
    }
    const std::string& path = it->path;
    it->reader.feed(events, [&] { return source_->resync(path); });
    // A frame is added even when no events came in, since its mere presence says that the device
    // is connected.
    frames.push_back(it->reader.take_frame());
    ++it;
  }
  return apply_frame(snapshots, frames);
}

// ---- Recorded source -------------------------------------------------------------------------------------

void RecordedSource::plug(const std::string& path, Capabilities caps) {
  Device d;
  d.present = true;
  // The state has to be copied before caps is moved from on the next line.
  d.state = caps.state;
  d.caps = std::move(caps);
  // The denial and the open count survive replugging; events queued for the earlier device do not,
  // because the entry is replaced.
  d.denied = devices_.count(path) && devices_[path].denied;
  d.opens = devices_.count(path) ? devices_[path].opens : 0;
  devices_[path] = std::move(d);
}

void RecordedSource::unplug(const std::string& path) {
  // The entry stays in the map, so open_count still answers for a device that is gone.
  if (auto it = devices_.find(path); it != devices_.end()) it->second.present = false;
}

// Creates the entry if needed, so a path can be denied before it is plugged in.
void RecordedSource::deny(const std::string& path, bool denied) { devices_[path].denied = denied; }

void RecordedSource::push(const std::string& path, std::vector<InputEvent> events) {
  auto& q = devices_[path].queued;
  q.insert(q.end(), events.begin(), events.end());
}

void RecordedSource::set_state(const std::string& path, DeviceState state) {
  // Changes only what open and resync report. No event is queued, so a reader notices only after a
  // dropped-events marker.
  devices_[path].state = std::move(state);
}

int RecordedSource::open_count(const std::string& path) const {
  auto it = devices_.find(path);
  return it == devices_.end() ? 0 : it->second.opens;
}

std::vector<std::string> RecordedSource::list() {
  std::vector<std::string> out;
  for (const auto& [path, d] : devices_)
    if (d.present) out.push_back(path);
  return out;
}

engine::Result<Capabilities> RecordedSource::open(const std::string& path) {
  auto it = devices_.find(path);
  if (it == devices_.end() || !it->second.present)
    return engine::Error{fmt::format("cannot open {}: No such device", path)};
  Device& d = it->second;
  if (d.denied) return engine::Error{fmt::format("cannot open {}: Permission denied", path)};
  d.open = true;
  ++d.opens;
  Capabilities caps = d.caps;
  // Reports the state as it is now, which set_state may have changed since the device was plugged
  // in.
  caps.state = d.state;
  return caps;
}

ReadStatus RecordedSource::read(const std::string& path, std::vector<InputEvent>& out) {
  auto it = devices_.find(path);
  if (it == devices_.end() || !it->second.present || !it->second.open) return ReadStatus::Gone;
  auto& q = it->second.queued;
  out.insert(out.end(), q.begin(), q.end());
  q.clear();
  return ReadStatus::Ok;
}

std::optional<DeviceState> RecordedSource::resync(const std::string& path) {
  auto it = devices_.find(path);
  if (it == devices_.end() || !it->second.present || !it->second.open) return std::nullopt;
  return it->second.state;
}

void RecordedSource::close(const std::string& path) {
  if (auto it = devices_.find(path); it != devices_.end()) it->second.open = false;
}

// ---- The system's event devices ----------------------------------------------------------------------------

#ifdef __linux__

static_assert(kEvKey == EV_KEY && kEvAbs == EV_ABS && kSynDropped == SYN_DROPPED);
// The classification code also builds where the kernel headers do not exist and so uses its own
// constants. These checks stop a Linux build if one of the listed values differs.
static_assert(kAbsThrottle == ABS_THROTTLE && kAbsBrake == ABS_BRAKE && kAbsHat0X == ABS_HAT0X &&
              kAbsHat3Y == ABS_HAT3Y && kAbsMisc == ABS_MISC);
static_assert(kBtnTrigger == BTN_TRIGGER && kBtnSouth == BTN_SOUTH && kBtnTouch == BTN_TOUCH &&
              kBtnToolPen == BTN_TOOL_PEN && kBtnMouse == BTN_MOUSE &&
              kBtnTriggerHappy1 == BTN_TRIGGER_HAPPY1 && kBtnTriggerHappy40 == BTN_TRIGGER_HAPPY40);
static_assert(kPropAccelerometer == INPUT_PROP_ACCELEROMETER);

namespace {

constexpr size_t kLongBits = sizeof(unsigned long) * CHAR_BIT;

template <size_t Bits>
struct BitSet {
  // Rounds up to whole words, so 65 bits take two 64-bit words. Starting from zero, any bit the
  // kernel does not fill in reads as unset.
  std::array<unsigned long, (Bits + kLongBits - 1) / kLongBits> words{};
  bool test(size_t n) const { return (words[n / kLongBits] >> (n % kLongBits)) & 1ul; }
  unsigned long* data() { return words.data(); }
  static constexpr size_t bytes() { return sizeof(words); }
};

std::optional<unsigned> event_number(const std::string& file) {
  if (file.size() <= 5 || file.compare(0, 5, "event") != 0) return std::nullopt;
  unsigned n = 0;
  for (size_t i = 5; i < file.size(); ++i) {
    // The limit is tested before multiplying, so n stays at or below 1000009 and cannot wrap.
    // "event12" gives 12; "event" and "event1a" give nothing.
    if (file[i] < '0' || file[i] > '9' || n > 100000) return std::nullopt;
    n = n * 10 + unsigned(file[i] - '0');
  }
  return n;
}

// Owns one file descriptor per open path in fds_; close and the destructor release them. abs_
// remembers each device's axes so that resync knows which ones to query.
class DevInputSource final : public InputSource {
 public:
  explicit DevInputSource(std::string dir) : dir_(std::move(dir)) {}
  ~DevInputSource() override {
    for (const auto& [path, fd] : fds_) ::close(fd);
  }

  std::vector<std::string> list() override {
    std::vector<std::pair<unsigned, std::string>> found;
    std::error_code ec;
    // The error_code overloads do not throw; if the directory fails midway, the entries found so
    // far are still returned.
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
      if (auto n = event_number(it->path().filename().string())) found.emplace_back(*n, it->path().string());
    // Sorting by number puts event2 before event10, which sorting by path would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [n, path] : found) out.push_back(std::move(path));
    return out;
  }

  engine::Result<Capabilities> open(const std::string& path) override {
    // Opening a path twice would otherwise overwrite the old descriptor in the map and leak it.
    close(path);
    // Non-blocking, because read runs inside the frame loop and must return at once when no events
    // are waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // Saved at once, since later library calls may overwrite errno.
      const int err = errno;
      std::string text = fmt::format("cannot open {}: {}", path, std::strerror(err));
      if (err == EACCES || err == EPERM)
        text += " (joysticks need read access to the event devices, e.g. membership of the \"input\" group)";
      return engine::Error{std::move(text)};
    }
    Capabilities caps;
    BitSet<EV_MAX + 1> types;
    if (::ioctl(fd, EVIOCGBIT(0, types.bytes()), types.data()) < 0) {
      ::close(fd);
      return engine::Error{fmt::format("cannot open {}: not an event device", path)};
    }
    std::array<char, 256> name{};
    // One byte less than the buffer is offered, so the last zero always terminates the name.
    if (::ioctl(fd, EVIOCGNAME(name.size() - 1), name.data()) >= 0) caps.name = name.data();
    if (types.test(EV_KEY)) {
      BitSet<KEY_MAX + 1> keys;
      if (::ioctl(fd, EVIOCGBIT(EV_KEY, keys.bytes()), keys.data()) >= 0)
        for (unsigned k = 0; k <= KEY_MAX; ++k)
          if (keys.test(k)) caps.keys.insert(std::uint16_t(k));
    }
    if (types.test(EV_ABS)) {
      BitSet<ABS_MAX + 1> axes;
      if (::ioctl(fd, EVIOCGBIT(EV_ABS, axes.bytes()), axes.data()) >= 0)
        for (unsigned a = 0; a <= ABS_MAX; ++a) {
          input_absinfo info{};
          // An axis whose range cannot be read is left out, and DeviceReader then ignores its
          // events.
          if (axes.test(a) && ::ioctl(fd, EVIOCGABS(a), &info) >= 0)
            caps.abs[std::uint16_t(a)] = AbsRange{info.minimum, info.maximum};
        }
    }
    BitSet<INPUT_PROP_MAX + 1> props;
    if (::ioctl(fd, EVIOCGPROP(props.bytes()), props.data()) >= 0)
      caps.accelerometer = props.test(INPUT_PROP_ACCELEROMETER);
    fds_[path] = fd;
    // Needs caps.abs filled first, because state_of queries only the axes listed there.
    caps.state = state_of(fd, caps.abs);
    abs_[path] = caps.abs;
    return caps;
  }

  ReadStatus read(const std::string& path, std::vector<InputEvent>& out) override {
    auto it = fds_.find(path);
    if (it == fds_.end()) return ReadStatus::Gone;
    std::array<input_event, 64> buf;
    for (int round = 0; round < 64; ++round) {  // at most 4096 events a frame; the rest waits
      const ssize_t n = ::read(it->second, buf.data(), sizeof(buf));
      if (n < 0) {
        if (errno == EINTR) continue;
        // EAGAIN just means that the queue is empty. Any other error, such as the one after
        // unplugging, ends the device.
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReadStatus::Ok : ReadStatus::Gone;
      }
      if (n == 0) return ReadStatus::Gone;
      const size_t count = size_t(n) / sizeof(input_event);
      for (size_t i = 0; i < count; ++i) out.push_back(InputEvent{buf[i].type, buf[i].code, buf[i].value});
      // A read that does not fill the buffer has emptied the queue, so another call is
      // unnecessary.
      if (count < buf.size()) break;
    }
    return ReadStatus::Ok;
  }

  std::optional<DeviceState> resync(const std::string& path) override {
    auto it = fds_.find(path);
    if (it == fds_.end()) return std::nullopt;
    return state_of(it->second, abs_[path]);
  }

  void close(const std::string& path) override {
    if (auto it = fds_.find(path); it != fds_.end()) {
      ::close(it->second);
      fds_.erase(it);
    }
    abs_.erase(path);
  }

 private:
  static DeviceState state_of(int fd, const std::map<std::uint16_t, AbsRange>& axes) {
    DeviceState s;
    for (const auto& [a, range] : axes) {
      input_absinfo info{};
      // An axis that cannot be read is left out of the state, so apply_state keeps its previous
      // value.
      if (::ioctl(fd, EVIOCGABS(a), &info) >= 0) s.abs[a] = info.value;
    }
    BitSet<KEY_MAX + 1> down;
    if (::ioctl(fd, EVIOCGKEY(down.bytes()), down.data()) >= 0)
      for (unsigned k = 0; k <= KEY_MAX; ++k)
        if (down.test(k)) s.keys_down.insert(std::uint16_t(k));
    return s;
  }

  std::string dir_;
  std::map<std::string, int> fds_;
  std::map<std::string, std::map<std::uint16_t, AbsRange>> abs_;
};

}  // namespace

std::shared_ptr<InputSource> open_system_source(const std::string& dir) {
  std::error_code ec;
  // Null tells the plugin that there is nothing to read; with the error code, a failing check also
  // ends here instead of throwing.
  if (!std::filesystem::is_directory(dir, ec)) return nullptr;
  return std::make_shared<DevInputSource>(dir);
}

#else

std::shared_ptr<InputSource> open_system_source(const std::string&) { return nullptr; }

#endif

// ---- Plugin --------------------------------------------------------------------------------------------

EvdevPlugin::EvdevPlugin() = default;

// With system_ false, a null source means no backend at all; build does not fall back to the
// system's devices.
EvdevPlugin::EvdevPlugin(std::shared_ptr<InputSource> source) : source_(std::move(source)), system_(false) {}

void EvdevPlugin::build(engine::App& app) {
  // Comes before the early return, so the resource exists even when no source is available.
  app.init_resource<EvdevDevices>();
  std::shared_ptr<InputSource> source = system_ ? open_system_source() : source_;
  if (!source) {
    engine::logger(kTarget)->debug("no event devices: sticks and pedals are not read");
    return;
  }
  // The system's lambda captures this shared pointer, so the backend and its open devices live as
  // long as the system does.
  auto backend = std::make_shared<Backend>(std::move(source));
  app.add_system(engine::Label::PreUpdate,
                 engine::system("torvane::evdev_backend::poll_devices", [backend](engine::SystemContext& ctx) {
                   auto* out = ctx.world.resource<EvdevDevices>();
                   const auto* time = ctx.world.resource<engine::Time>();
                   // Checked before polling, because a poll consumes the waiting events and needs
                   // somewhere to put the result.
                   if (!out) return;
                   if (backend->poll(time ? time->elapsed() : 0.0, out->devices))
                     ctx.world.set_resource_changed<EvdevDevices>();
                 }));
}

}  // namespace torvane::evdev_backend
