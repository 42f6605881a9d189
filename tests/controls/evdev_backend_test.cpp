#include "controls/evdev_backend.hpp"

#include "engine/app.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include <spdlog/sinks/ringbuffer_sink.h>

#include <climits>
#include <filesystem>
#include <fstream>

namespace torvane::evdev_backend {
namespace {

using Strings = std::vector<std::string>;
using Set = std::set<std::string>;

InputEvent abs_ev(std::uint16_t c, std::int32_t v) { return {kEvAbs, c, v}; }
InputEvent key_ev(std::uint16_t c, std::int32_t v) { return {kEvKey, c, v}; }
constexpr InputEvent kReport{kEvSyn, kSynReport, 0};
constexpr InputEvent kDropped{kEvSyn, kSynDropped, 0};

// Capability dumps as the kernel reports them for three typical devices.
Capabilities stick(std::string name = "Flight Stick Pro") {
  Capabilities c;
  c.name = std::move(name);
  c.abs = {{kAbsX, {0, 1023}}, {kAbsY, {0, 1023}}, {kAbsRz, {0, 255}},
           {kAbsThrottle, {0, 255}}, {kAbsHat0X, {-1, 1}}, {kAbsHat0Y, {-1, 1}}};
  c.keys = {kBtnTrigger, kBtnThumb, kBtnThumb2, kBtnTop, kBtnTriggerHappy1};
  c.state.abs = {{kAbsX, 512}, {kAbsY, 1023}, {kAbsRz, 128}, {kAbsThrottle, 0}, {kAbsHat0X, 0}, {kAbsHat0Y, 0}};
  return c;
}

Capabilities pedals() {
  Capabilities c;
  c.name = "Pro Flight Rudder Pedals";
  c.abs = {{kAbsRx, {0, 511}}, {kAbsRy, {0, 511}}, {kAbsRz, {0, 1023}}};
  c.state.abs = {{kAbsRx, 0}, {kAbsRy, 0}, {kAbsRz, 512}};
  return c;
}

Capabilities gamepad() {
  Capabilities c;
  c.name = "Wireless Controller";
  c.abs = {{kAbsX, {0, 255}}, {kAbsY, {0, 255}}, {kAbsZ, {0, 255}}, {kAbsRx, {0, 255}},
           {kAbsRy, {0, 255}}, {kAbsRz, {0, 255}}, {kAbsHat0X, {-1, 1}}, {kAbsHat0Y, {-1, 1}}};
  c.keys = {kBtnSouth, kBtnEast, 0x133, 0x134, 0x136, 0x137, 0x13a, 0x13b};
  return c;
}

TEST(EvdevNames, AxesAndButtonsUseTheBindingNames) {
  const std::pair<std::uint16_t, const char*> axes[] = {
      {0, "X"},       {1, "Y"},     {2, "Z"},         {3, "RX"},     {4, "RY"},     {5, "RZ"},
      {6, "THROTTLE"}, {7, "RUDDER"}, {8, "WHEEL"},    {9, "GAS"},    {10, "BRAKE"}, {11, "ABS11"},
      {15, "ABS15"},  {16, "HAT0X"}, {17, "HAT0Y"},   {22, "HAT3X"}, {23, "HAT3Y"}, {24, "ABS24"},
      {40, "ABS40"}};
  for (auto [c, name] : axes) EXPECT_EQ(axis_name(c), name) << c;
  const std::pair<std::uint16_t, const char*> buttons[] = {
      {287, "K287"}, {288, "B1"}, {289, "B2"}, {303, "B16"}, {304, "K304"},
      {703, "K703"}, {704, "B17"}, {743, "B56"}, {744, "K744"}, {30, "K30"}};
  for (auto [c, name] : buttons) EXPECT_EQ(button_name(c), name) << c;
}

TEST(EvdevNormalise, KernelRangesMapOntoPlusMinusOne) {
  struct Case {
    std::uint16_t code;
    std::int32_t value;
    AbsRange range;
    float expected;
  };
  const Case cases[] = {
      {kAbsX, 0, {0, 1023}, -1.0f},
      {kAbsX, 1023, {0, 1023}, 1.0f},
      {kAbsX, 255, {0, 510}, 0.0f},
      {kAbsX, -40, {0, 1023}, -1.0f},  // the kernel does not clamp to the range
      {kAbsX, 2000, {0, 1023}, 1.0f},
      {kAbsY, -32768, {-32768, 32767}, -1.0f},
      {kAbsY, 32767, {-32768, 32767}, 1.0f},
      {kAbsThrottle, 255, {0, 255}, 1.0f},
      {kAbsThrottle, 64, {0, 256}, -0.5f},
      {kAbsRz, 0, {INT_MIN, INT_MAX}, float(1.0 / 4294967295.0)},  // no integer overflow on the widest range
      {kAbsRz, INT_MIN, {INT_MIN, INT_MAX}, -1.0f},
      {kAbsX, 7, {7, 7}, 0.0f},  // empty range
      {kAbsX, 5, {10, 0}, 0.0f},  // reversed range
      {kAbsHat0X, -1, {-1, 1}, -1.0f},
      {kAbsHat0X, 0, {-1, 1}, 0.0f},
      {kAbsHat0Y, 1, {-1, 1}, 1.0f},
      {kAbsHat3Y, 1, {0, 2}, 0.0f},  // hats read by the side of the middle
      {kAbsHat3Y, 2, {0, 2}, 1.0f},
      {kAbsHat0X, 1, {0, 0}, 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalise_axis(c.code, c.value, c.range), c.expected)
        << axis_name(c.code) << " " << c.value << " in " << c.range.minimum << ".." << c.range.maximum;
}

TEST(EvdevClassify, GameControllersAndPointersAreLeftAlone) {
  Capabilities mixed = stick();
  mixed.keys.insert(kBtnSouth);  // a pad that also reports joystick buttons is still a game controller
  Capabilities touchpad;
  touchpad.abs = {{kAbsX, {0, 1000}}, {kAbsY, {0, 1000}}};
  touchpad.keys = {kBtnTouch, 0x145};
  Capabilities mouse;
  mouse.keys = {kBtnMouse, 0x111, 0x112};
  mouse.abs = {{kAbsX, {0, 1}}};
  Capabilities motion;
  motion.abs = {{kAbsX, {-32768, 32767}}, {kAbsY, {-32768, 32767}}, {kAbsZ, {-32768, 32767}}};
  motion.accelerometer = true;
  Capabilities keyboard;
  keyboard.keys = {1, 30, 31};
  keyboard.abs = {{kAbsMisc, {0, 255}}};
  Capabilities quadrant;  // a throttle quadrant with one lever and nothing else
  quadrant.abs = {{kAbsThrottle, {0, 255}}};
  Capabilities button_box;
  button_box.keys = {kBtnTriggerHappy1};
  Capabilities hat_only;
  hat_only.abs = {{kAbsHat0X, {-1, 1}}};

  const std::pair<Capabilities, DeviceClass> cases[] = {
      {stick(), DeviceClass::Joystick},       {pedals(), DeviceClass::Joystick},
      {gamepad(), DeviceClass::GameController}, {mixed, DeviceClass::GameController},
      {touchpad, DeviceClass::Other},         {mouse, DeviceClass::Other},
      {motion, DeviceClass::Other},           {keyboard, DeviceClass::Other},
      {quadrant, DeviceClass::Joystick},      {button_box, DeviceClass::Joystick},
      {hat_only, DeviceClass::Joystick}};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(classify(cases[i].first), cases[i].second) << i;
}

TEST(EvdevReader, PacketsTakeEffectAtTheirReport) {
  Capabilities caps = stick();
  caps.state.keys_down = {kBtnThumb};
  DeviceReader r(caps);

  // First frame: every axis with its opening value, the button already down is held but not pressed.
  DeviceFrame f = r.take_frame();
  EXPECT_EQ(f.name, "Flight Stick Pro");
  const std::vector<std::pair<std::string, float>> initial = {
      {"X", 1.0f / 1023}, {"Y", 1.0f}, {"RZ", 1.0f / 255}, {"THROTTLE", -1.0f}, {"HAT0X", 0.0f}, {"HAT0Y", 0.0f}};
  EXPECT_EQ(f.axes, initial);
  EXPECT_EQ(f.held, Set{"B2"});
  EXPECT_TRUE(f.pressed.empty());

  // A packet split over two reads waits for its report; a half packet at the end waits for the next frame.
  const std::vector<InputEvent> a = {abs_ev(kAbsX, 0), key_ev(kBtnTrigger, 1)};
  const std::vector<InputEvent> b = {abs_ev(kAbsY, 0), kReport, key_ev(kBtnTop, 1)};
  r.feed(a, {});
  EXPECT_TRUE(r.take_frame().axes.empty());
  r.feed(b, {});
  f = r.take_frame();
  EXPECT_EQ(f.axes, (std::vector<std::pair<std::string, float>>{{"X", -1.0f}, {"Y", -1.0f}}));
  EXPECT_EQ(f.held, (Set{"B1", "B2"}));
  EXPECT_EQ(f.pressed, Strings{"B1"});

  // Tap and release within one frame, a repeat, a second tap, the held button let go, the hat pushed up-left.
  const std::vector<InputEvent> c = {kReport,
                                     key_ev(kBtnTrigger, 2),
                                     key_ev(kBtnTriggerHappy1, 1),
                                     kReport,
                                     key_ev(kBtnTriggerHappy1, 0),
                                     key_ev(kBtnThumb, 0),
                                     abs_ev(kAbsHat0Y, -1),
                                     abs_ev(kAbsHat0X, -1),
                                     abs_ev(kAbsX, 0),  // unchanged: not reported
                                     kReport,
                                     key_ev(kBtnTriggerHappy1, 1),
                                     kReport};
  r.feed(c, {});
  f = r.take_frame();
  EXPECT_EQ(f.pressed, (Strings{"B4", "B17", "DPadUp", "DPadLeft"}));
  EXPECT_EQ(f.held, (Set{"B1", "B4", "B17", "DPadUp", "DPadLeft"}));
  EXPECT_EQ(f.axes, (std::vector<std::pair<std::string, float>>{{"HAT0X", -1.0f}, {"HAT0Y", -1.0f}}));

  r.feed(std::vector<InputEvent>{abs_ev(kAbsHat0Y, 1), abs_ev(kAbsHat0X, 0), kReport}, {});
  f = r.take_frame();
  EXPECT_EQ(f.pressed, Strings{"DPadDown"});
  EXPECT_EQ(f.held, (Set{"B1", "B4", "B17", "DPadDown"}));
}

TEST(EvdevReader, DroppedEventsAreReplacedByTheDeviceState) {
  Capabilities caps = stick();
  caps.state.keys_down = {kBtnTrigger};
  DeviceReader r(caps);
  r.take_frame();

  // After the drop, everything up to the next report is stale; the device's state replaces it.
  DeviceState now;
  now.abs = {{kAbsX, 1023}, {kAbsHat0Y, -1}};
  now.keys_down = {kBtnThumb};
  int resyncs = 0;
  const std::vector<InputEvent> stream = {abs_ev(kAbsRz, 0), kDropped,  abs_ev(kAbsX, 0), key_ev(kBtnTop, 1),
                                          kReport,           abs_ev(kAbsY, 0), kReport};
  r.feed(stream, [&] {
    ++resyncs;
    return std::optional<DeviceState>(now);
  });
  EXPECT_EQ(resyncs, 1);
  DeviceFrame f = r.take_frame();
  EXPECT_EQ(f.axes, (std::vector<std::pair<std::string, float>>{{"X", 1.0f}, {"Y", -1.0f}, {"HAT0Y", -1.0f}}));
  EXPECT_EQ(f.held, (Set{"B2", "DPadUp"}));  // B1 was let go during the drop
  EXPECT_EQ(f.pressed, (Strings{"B2", "DPadUp"}));

  // A drop split over two reads, and a device that cannot be queried: buttons are released, axes stay.
  r.feed(std::vector<InputEvent>{kDropped, abs_ev(kAbsX, 0)}, [] { return std::nullopt; });
  r.feed(std::vector<InputEvent>{key_ev(kBtnTop, 1), kReport}, [] { return std::nullopt; });
  f = r.take_frame();
  EXPECT_TRUE(f.axes.empty());
  EXPECT_EQ(f.held, Set{"DPadUp"});
  EXPECT_TRUE(f.pressed.empty());
}

TEST(EvdevSnapshots, SameNameSharesOneSnapshot) {
  std::vector<DeviceSnapshot> snaps;
  std::vector<DeviceFrame> frames = {
      {"Stick", {{"X", 0.5f}, {"Y", 0.0f}}, {"B1"}, {"B1"}},
      {"Pedals", {{"RZ", 0.0f}}, {}, {}},
      {"Stick", {{"X", -0.25f}}, {"B2"}, {"B1", "B2"}},
  };
  EXPECT_TRUE(apply_frame(snaps, frames));
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0], (DeviceSnapshot{"Stick", {{"X", -0.25f}, {"Y", 0.0f}}, {"B1", "B2"}, {"B1", "B2"}, true}));
  EXPECT_EQ(snaps[1], (DeviceSnapshot{"Pedals", {{"RZ", 0.0f}}, {}, {}, true}));

  // A quiet frame clears the presses only; then the pedals go away with their last values.
  frames = {{"Stick", {}, {"B1", "B2"}, {}}, {"Pedals", {}, {}, {}}};
  EXPECT_TRUE(apply_frame(snaps, frames));
  EXPECT_FALSE(apply_frame(snaps, frames));
  frames.pop_back();
  EXPECT_TRUE(apply_frame(snaps, frames));
  EXPECT_EQ(snaps[1], (DeviceSnapshot{"Pedals", {{"RZ", 0.0f}}, {}, {}, false}));
}

using torvane::test::LogCapture;

TEST(EvdevBackend, ReadsSticksAndPedalsAndFollowsReplugging) {
  auto src = std::make_shared<RecordedSource>();
  src->plug("/dev/input/event3", gamepad());
  src->plug("/dev/input/event4", stick());
  src->plug("/dev/input/event5", pedals());
  src->deny("/dev/input/event6");
  src->plug("/dev/input/event6", stick("Throttle Quadrant"));
  Backend backend(src, 2.0);
  std::vector<DeviceSnapshot> snaps;
  LogCapture log({"torvane::evdev_backend"});

  src->push("/dev/input/event4", {key_ev(kBtnTrigger, 1), abs_ev(kAbsX, 1023), kReport});
  EXPECT_TRUE(backend.poll(0.0, snaps));
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].name, "Flight Stick Pro");
  EXPECT_EQ(snaps[0].axes.size(), 6u);
  EXPECT_EQ(snaps[0].axes.at("X"), 1.0f);
  EXPECT_EQ(snaps[0].pressed, Strings{"B1"});
  EXPECT_EQ(snaps[1].name, "Pro Flight Rudder Pedals");
  EXPECT_EQ(snaps[1].axes, (std::map<std::string, float>{{"RX", -1.0f}, {"RY", -1.0f}, {"RZ", 1.0f / 1023}}));

  // Rescans every two seconds: the game controller is not opened again, the denied device is logged once
  // and picked up once it may be read.
  EXPECT_TRUE(backend.poll(0.5, snaps));  // the press is over
  EXPECT_FALSE(backend.poll(1.0, snaps));
  EXPECT_FALSE(backend.poll(2.0, snaps));
  src->deny("/dev/input/event6", false);
  EXPECT_FALSE(backend.poll(3.0, snaps));
  EXPECT_TRUE(backend.poll(4.0, snaps));
  EXPECT_EQ(snaps.size(), 3u);
  EXPECT_EQ(src->open_count("/dev/input/event3"), 1);
  EXPECT_EQ(src->open_count("/dev/input/event6"), 1);
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|cannot open /dev/input/event6: Permission denied"), 1)
      << testing::PrintToString(lines);

  // Unplugged while a button is held: disconnected at once, keeping its axes and held buttons.
  src->push("/dev/input/event4", {key_ev(kBtnThumb, 1), abs_ev(kAbsY, 0), kReport});
  backend.poll(4.5, snaps);
  src->unplug("/dev/input/event4");
  EXPECT_TRUE(backend.poll(4.6, snaps));
  const DeviceSnapshot gone = snaps[0];
  EXPECT_FALSE(gone.connected);
  EXPECT_EQ(gone.held, (Set{"B1", "B2"}));
  EXPECT_EQ(gone.axes.at("Y"), -1.0f);
  EXPECT_TRUE(gone.pressed.empty());

  // Back on another node: found at the next rescan, in the same snapshot, with the state it has now.
  Capabilities back = stick();
  back.state.abs[kAbsY] = 1023;
  src->plug("/dev/input/event9", back);
  EXPECT_FALSE(backend.poll(5.0, snaps));
  EXPECT_TRUE(backend.poll(6.0, snaps));
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_TRUE(snaps[0].connected);
  EXPECT_TRUE(snaps[0].held.empty());
  EXPECT_EQ(snaps[0].axes.at("Y"), 1.0f);

  // A second stick of the same name shares the snapshot; one of them leaving keeps it connected.
  src->plug("/dev/input/event10", stick());
  src->push("/dev/input/event10", {key_ev(kBtnTop, 1), kReport});
  backend.poll(8.0, snaps);
  EXPECT_EQ(snaps.size(), 3u);
  EXPECT_EQ(snaps[0].held, Set{"B4"});
  src->unplug("/dev/input/event9");
  backend.poll(8.5, snaps);
  EXPECT_TRUE(snaps[0].connected);
}

TEST(EvdevBackend, SystemDeviceFolderIsListedByEventNumber) {
  const auto dir = std::filesystem::temp_directory_path() / "torvane_evdev_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "by-id");
  for (const char* f : {"event10", "event2", "event0", "mouse0", "event", "eventX"}) std::ofstream(dir / f) << "";
  auto src = open_system_source(dir.string());
#ifdef __linux__
  ASSERT_TRUE(src);
  EXPECT_EQ(src->list(), (Strings{(dir / "event0").string(), (dir / "event2").string(), (dir / "event10").string()}));
  // Plain files are not event devices: refused, nothing read.
  auto opened = src->open((dir / "event2").string());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("not an event device"), std::string::npos);
  std::vector<DeviceSnapshot> snaps;
  Backend backend(src);
  EXPECT_FALSE(backend.poll(0.0, snaps));
#else
  EXPECT_FALSE(src);
#endif
  EXPECT_FALSE(open_system_source((dir / "missing").string()));
  std::filesystem::remove_all(dir);
}

TEST(EvdevPlugin, PollsBeforeTheUpdateAndIsHarmlessWithoutDevices) {
  {
    engine::App app;
    app.insert_resource(engine::TimeUpdateStrategy::fixed(16'666'667));
    auto src = std::make_shared<RecordedSource>();
    src->plug("/dev/input/event0", pedals());
    app.add_plugin(EvdevPlugin(src));
    EXPECT_TRUE(app.schedule(engine::Label::PreUpdate).contains("torvane::evdev_backend::poll_devices"));
    app.update();
    const auto* devices = app.world.resource<EvdevDevices>();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->devices.size(), 1u);
    EXPECT_TRUE(devices->devices[0].connected);
  }
  // The system's own devices: on a machine without /dev/input the plugin adds an empty resource only.
  engine::App app;
  app.add_plugin(EvdevPlugin{});
  app.update();
  ASSERT_TRUE(app.world.resource<EvdevDevices>());
  if (!std::filesystem::exists("/dev/input")) {
    EXPECT_FALSE(app.schedule(engine::Label::PreUpdate).contains("torvane::evdev_backend::poll_devices"));
    EXPECT_TRUE(app.world.resource<EvdevDevices>()->devices.empty());
  }
}

}  // namespace
}  // namespace torvane::evdev_backend
