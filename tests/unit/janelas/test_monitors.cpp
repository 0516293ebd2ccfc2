/*
 * Checks the monitor list and the monitor preview against scripted adapters and a scripted screen,
 * so the results do not depend on the machine's displays. The list tests feed in adapter and
 * output descriptions and compare the entries that come out. The preview tests hand over a fake
 * screen, read back the grabs it recorded and decode the resulting picture.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "fake_desktop.h"
#include "janelas/monitors.h"
#include "picture_probe.h"

using janelas::OutputDesc;
using testsupport::FakeAdapters;
using testsupport::FakeScreen;

namespace {
OutputDesc output(const char* name, int32_t l, int32_t t, int32_t r, int32_t b, bool attached = true) {
  return OutputDesc{name, attached, l, t, r, b};
}
}  // namespace

TEST(MonitorList, WalksAdaptersAndOutputsInOrder) {
  FakeAdapters sys;
  sys.adapters = {
      {0x10DE, {output("\\\\.\\DISPLAY1", 0, 0, 2560, 1440), output("\\\\.\\DISPLAY2", -1920, 0, 0, 1080)}},
      // A software renderer: outputs, none attached to the desktop.
      {0x1414, {output("soft", 0, 0, 800, 600, false)}},
      {std::nullopt, {std::nullopt, output("\\\\.\\DISPLAY3", 2560, 0, 4480, 1200)}},
      {0x8086, {output("\\\\.\\DISPLAY4", 4480, 0, 5760, 1024)}},
  };
  sys.refresh = {{"\\\\.\\DISPLAY1", 144}, {"\\\\.\\DISPLAY2", 0}, {"\\\\.\\DISPLAY4", 1}};

  // Indices are those of the system, not of the list: adapter 1 yields nothing and DISPLAY3 keeps
  // output 1 behind an unreadable output 0. DISPLAY2 spans 0 - (-1920) = 1920 pixels. Its rate of
  // 0 and DISPLAY3's unreadable rate both become 60, while DISPLAY4's rate of 1 is kept.
  const auto list = janelas::list_monitors_from(&sys);
  const std::string want =
      R"([{"adapter":0,"output":0,"x":0,"y":0,"w":2560,"h":1440,"primary":true,"gpu":"NVIDIA","hz":144},)"
      R"({"adapter":0,"output":1,"x":-1920,"y":0,"w":1920,"h":1080,"primary":false,"gpu":"NVIDIA","hz":60},)"
      R"({"adapter":2,"output":1,"x":2560,"y":0,"w":1920,"h":1200,"primary":false,"gpu":"GPU","hz":60},)"
      R"({"adapter":3,"output":0,"x":4480,"y":0,"w":1280,"h":1024,"primary":false,"gpu":"Intel","hz":1}])";
  EXPECT_EQ(core::json::dump(core::json::Json(list)), want);
}

TEST(MonitorList, VendorWordsAndEmptyCases) {
  EXPECT_EQ(janelas::vendor_word(0x10DE), "NVIDIA");
  EXPECT_EQ(janelas::vendor_word(0x8086), "Intel");
  EXPECT_EQ(janelas::vendor_word(0x1002), "AMD");
  EXPECT_EQ(janelas::vendor_word(0x1414), "GPU");
  EXPECT_EQ(janelas::vendor_word(0), "GPU");

  EXPECT_TRUE(janelas::list_monitors_from(nullptr).empty());
  FakeAdapters inverted;
  // Right minus left is 50 - 100 = -50. The size must come out as 0 rather than wrap to a huge
  // unsigned number, and the entry stays in the list.
  inverted.adapters = {{0x1002, {output("x", 100, 100, 50, 50)}}};
  const auto list = janelas::list_monitors_from(&inverted);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].geom.w, 0u);
  EXPECT_EQ(list[0].geom.h, 0u);
  EXPECT_EQ(list[0].gpu, "AMD");
}

TEST(MonitorPreview, GrabsScaledAndEncodes) {
  FakeScreen screen;
  auto url = janelas::grab_monitor_preview(screen, -1920, 0, 1920, 1080, 420);
  ASSERT_TRUE(url.ok()) << url.error();
  // The height follows the aspect ratio, rounded down: 1080 × 420 / 1920 = 236.25 gives 236.
  ASSERT_EQ(screen.grabs, std::vector<std::string>{"-1920,0 1920x1080 -> 420x236"});
  auto img = testsupport::decode_data_url(*url);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 420u);
  EXPECT_EQ(img->height, 236u);
  EXPECT_TRUE(testsupport::near_colour(*img, 200, 100, 0x80, 0x80, 0x80, 4));
}

TEST(MonitorPreview, Failures) {
  FakeScreen screen;
  // Refused before the screen is touched.
  EXPECT_EQ(janelas::grab_monitor_preview(screen, 0, 0, 0, 1080, 420).error(), "monitor sem dimensão");
  EXPECT_FALSE(janelas::grab_monitor_preview(screen, 0, 0, 1, 4294967295u, 420).ok());
  EXPECT_TRUE(screen.grabs.empty());
  // The portable entry refuses them without any screen at all.
  EXPECT_EQ(janelas::grab_monitor_preview(0, 0, 1920, 0, 420).error(), "monitor sem dimensão");

  screen.fail = "GetDIBits falhou";
  EXPECT_EQ(janelas::grab_monitor_preview(screen, 0, 0, 1920, 1080, 420).error(), "GetDIBits falhou");
  // Cleared first, because a failing grab answers with its own text before the buffer would be
  // looked at.
  screen.fail.reset();
  screen.short_buffer = true;
  EXPECT_EQ(janelas::grab_monitor_preview(screen, 0, 0, 1920, 1080, 420).error(), "buffer inválido");
}
