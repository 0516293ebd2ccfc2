// The capture-target commands against real windows on a private Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/json.h"
#include "janelas/readying.h"
#include "support/invoke_harness.h"
#include "support/unavailable.h"
#include "unit/janelas/picture_probe.h"
#include "support/x_session.h"

using core::json::Json;
using testsupport::call_err;
using testsupport::call_ok;
using testsupport::decode_data_url;
using testsupport::near_colour;

namespace {

// The preview requests below repeat this size as literal 1280 and 800 in their JSON, so a change
// here has to be made there too.
constexpr int kScreenW = 1280, kScreenH = 800;

// One X server and one set of windows serve the whole suite. Every test reads the same stacking
// order, so a test that opens a window closes it again before it ends.
class X11Targets : public ::testing::Test {
 protected:
  // If the server did not start, this returns early and leaves the client null and the window ids
  // 0; SetUp then stops each test before its body can use them.
  static void SetUpTestSuite() {
    server_ = new testsupport::XvfbServer(kScreenW, kScreenH);
    if (!server_->ok()) return;
    client_ = new testsupport::XTestClient();
    client_->send("composite");
    // Red, with a green patch, partly covered by blue; a tool window; one with a blank
    // title; one minimised.
    red_ = client_->open(100, 100, 300, 200, "ff0000", "OndaraTeste", "Janela Vermelha");
    // The patch is placed relative to the red window: 100 + 50 and 100 + 40 put it at (150, 140)
    // on screen, reaching to (210, 180).
    client_->send("patch " + std::to_string(red_) + " 50 40 60 40 00ff00");
    // Opened after red, so it lies above it and hides red's lower right part, from (250, 150) to
    // (400, 300) on screen.
    blue_ = client_->open(250, 150, 300, 200, "0000ff", "OndaraTeste", "Janela Azul");
    tool_ = client_->open(700, 100, 200, 100, "ffff00", "OndaraTeste", "Ferramenta");
    client_->send("tool " + std::to_string(tool_));
    blank_ = client_->open(700, 300, 200, 100, "00ffff", "OndaraTeste", "   ");
    minimised_ = client_->open(700, 500, 240, 160, "ff00ff", "OndaraMin", "Minimizada");
    // Unmapping keeps a window's place in the stack, so this one, opened last, is still the front
    // one when the list is read.
    client_->send("minimize " + std::to_string(minimised_));
  }
  // The client goes before the server it is connected to. After a failed start the client is null,
  // and deleting null does nothing.
  static void TearDownTestSuite() {
    delete client_;
    delete server_;
  }
  void SetUp() override {
    if (!server_->ok()) ONDARA_UNAVAILABLE(server_->error());
  }


  static inline testsupport::XvfbServer* server_ = nullptr;
  static inline testsupport::XTestClient* client_ = nullptr;
  static inline uint64_t red_ = 0, blue_ = 0, tool_ = 0, blank_ = 0, minimised_ = 0;
};

TEST_F(X11Targets, ListMonitorsReportsTheScreen) {
  const Json list = call_ok("list_monitors", "{}");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  const Json& m = list[0];
  EXPECT_EQ(m["adapter"], 0);
  EXPECT_EQ(m["output"], 0);
  EXPECT_EQ(m["x"], 0);
  EXPECT_EQ(m["y"], 0);
  EXPECT_EQ(m["w"], kScreenW);
  EXPECT_EQ(m["h"], kScreenH);
  EXPECT_EQ(m["primary"], true);
  EXPECT_EQ(m["gpu"], "GPU");
  EXPECT_GT(m["hz"].get<uint32_t>(), 0u);
}

TEST_F(X11Targets, MonitorPreviewShowsTheScreen) {
  // Asking for 640 across a 1280 wide area halves everything: 800 rows become 400, and each point
  // checked below is half its screen position.
  const Json url = call_ok("monitor_preview", R"({"x":0,"y":0,"w":1280,"h":800,"larg":640})");
  auto img = decode_data_url(url.get<std::string>());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 640u);
  EXPECT_EQ(img->height, 400u);
  EXPECT_TRUE(near_colour(*img, 60, 60, 255, 0, 0));   // the red window at (120, 120)
  EXPECT_TRUE(near_colour(*img, 90, 80, 0, 255, 0));   // its green patch at (180, 160)
  EXPECT_TRUE(near_colour(*img, 200, 125, 0, 0, 255)); // the blue one over it at (400, 250)
  EXPECT_TRUE(near_colour(*img, 600, 380, 0, 0, 0));   // the bare root

  // A rectangle partly off the screen: the part outside is black.
  const Json part = call_ok("monitor_preview", R"({"x":-100,"y":100,"w":400,"h":200,"larg":400})");
  // Width 400 for a 400 wide area means no scaling, only a shift by the origin (-100, 100): pixel
  // (50, 50) is screen (-50, 150), off the left edge, and (210, 10) is (110, 110), inside red.
  auto shifted = decode_data_url(part.get<std::string>());
  ASSERT_TRUE(shifted);
  EXPECT_TRUE(near_colour(*shifted, 50, 50, 0, 0, 0));
  EXPECT_TRUE(near_colour(*shifted, 210, 10, 255, 0, 0));

  // 4294967295 still fits an unsigned 32-bit field, so it is refused for its size, whereas the -1
  // further down is refused as an invalid argument.
  EXPECT_NE(call_err("monitor_preview", R"({"x":0,"y":0,"w":1,"h":4294967295,"larg":420})")
                .find("maior que qualquer tela possível"),
            std::string::npos);
  EXPECT_EQ(call_err("monitor_preview", R"({"x":0,"y":0,"w":0,"h":800,"larg":420})"), "monitor sem dimensão");
  EXPECT_NE(call_err("monitor_preview", R"({"x":0,"y":0,"w":-1,"h":800,"larg":420})").find("invalid args `w`"),
            std::string::npos);
}

TEST_F(X11Targets, ListWindowsReportsTheClientsWindows) {
  const Json list = call_ok("list_windows", "{}");
  std::vector<uint64_t> handles;
  for (const auto& w : list) handles.push_back(w["hwnd"].get<uint64_t>());
  // Front to back; the tool window and the blank title are left out.
  EXPECT_EQ(handles, (std::vector<uint64_t>{minimised_, blue_, red_})) << list.dump();
  // Fatal, unlike the check before it, because the code below indexes entries 0 and 2.
  ASSERT_EQ(list.size(), 3u);

  const Json& red = list[2];
  EXPECT_EQ(red["titulo"], "Janela Vermelha");
  EXPECT_EQ(red["exe"], "janelas_x_client");
  EXPECT_EQ(red["classe"], "OndaraTeste");
  EXPECT_EQ(red["x"], 100);
  EXPECT_EQ(red["y"], 100);
  EXPECT_EQ(red["w"], 300);
  EXPECT_EQ(red["h"], 200);
  EXPECT_EQ(red["minimizada"], false);
  EXPECT_EQ(red["telaCheia"], false);
  ASSERT_TRUE(red["icone"].is_string());
  auto icon = decode_data_url(red["icone"].get<std::string>());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // The client's 32 pixel icon is opaque red for x below 16 and blue with alpha 0x80, or 128, from
  // there on. Its 48 pixel icon is all green, so these colours also show which size was picked.
  EXPECT_EQ(icon->px(4, 10)[0], 255);
  EXPECT_EQ(icon->px(4, 10)[3], 255);
  EXPECT_EQ(icon->px(28, 10)[2], 255);
  EXPECT_NEAR(icon->px(28, 10)[3], 128, 2);

  const Json& min = list[0];
  EXPECT_EQ(min["titulo"], "Minimizada");
  EXPECT_EQ(min["minimizada"], true);
  EXPECT_EQ(min["telaCheia"], false);
  // A minimised window is listed with zero geometry, not the 700 and 240 it was opened with.
  EXPECT_EQ(min["x"], 0);
  EXPECT_EQ(min["w"], 0);
  EXPECT_EQ(min["icone"], red["icone"]);
}

TEST_F(X11Targets, WindowThumbShowsTheWindowsOwnPixels) {
  // Half scale again: the 300 by 200 window becomes 150 by 100. Pixel (120, 75) is (240, 150) in
  // the window and (340, 250) on screen, which blue covers.
  const Json url = call_ok("window_thumb", R"({"hwnd":)" + std::to_string(red_) + R"(,"larg":150})");
  auto img = decode_data_url(url.get<std::string>());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 150u);
  EXPECT_EQ(img->height, 100u);
  EXPECT_TRUE(near_colour(*img, 40, 30, 0, 255, 0));   // the patch at (80, 60) of the client
  EXPECT_TRUE(near_colour(*img, 10, 80, 255, 0, 0));
  // Where the blue window covers it, the picture still shows its own red.
  EXPECT_TRUE(near_colour(*img, 120, 75, 255, 0, 0));

  EXPECT_EQ(call_err("window_thumb", R"({"hwnd":)" + std::to_string(minimised_) + R"(,"larg":360})"), "minimizada");
  // Opening and then closing a window gives an id that was once real, which must be answered
  // differently from a minimised one.
  const uint64_t gone = client_->open(10, 600, 100, 100, "808080", "OndaraTeste", "Fechada");
  client_->send("close " + std::to_string(gone));
  EXPECT_EQ(call_err("window_thumb", R"({"hwnd":)" + std::to_string(gone) + R"(,"larg":360})"), "fechada");
}

TEST_F(X11Targets, RefindAndReadyAWindow) {
  janelas::JanelaAlvo target;
  target.hwnd = 1;  // stale
  target.exe = "JANELAS_X_CLIENT";
  target.classe = "OndaraTeste";
  // Red and blue both match, and the one nearer the front wins. The program name matches despite
  // its capitals; the class, changed only in case below, does not.
  EXPECT_EQ(janelas::refind_window(target), std::optional<uint64_t>(blue_));
  target.classe = "ondarateste";
  EXPECT_EQ(janelas::refind_window(target), std::nullopt);

  const uint64_t gone = client_->open(10, 600, 100, 100, "808080", "OndaraTeste", "Fechada");
  client_->send("close " + std::to_string(gone));
  EXPECT_EQ(janelas::prepare_window_for_capture(gone).error(), "A janela escolhida foi fechada.");

  // Windows of its own, so the stacking the other tests see stays as it was.
  const uint64_t open = client_->open(900, 300, 220, 140, "ffffff", "OndaraLater", "Aberta");
  auto area = janelas::prepare_window_for_capture(open);
  ASSERT_TRUE(area.ok()) << area.error();
  EXPECT_EQ(*area, (janelas::ReadiedArea{900, 300, 220, 140}));
  client_->send("close " + std::to_string(open));

  const uint64_t later = client_->open(900, 600, 200, 120, "ffffff", "OndaraLater", "Depois");
  client_->send("minimize " + std::to_string(later));
  // The window is unmapped at this point, so the expected area can only be met if the call brings
  // it back at its old place and size.
  auto restored = janelas::prepare_window_for_capture(later);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, (janelas::ReadiedArea{900, 600, 200, 120}));
  // Back on screen, it lists as an ordinary window again.
  const Json list = call_ok("list_windows", "{}");
  auto it = std::find_if(list.begin(), list.end(), [&](const Json& w) { return w["hwnd"] == later; });
  // Fatal, since the next line dereferences the iterator.
  ASSERT_NE(it, list.end());
  EXPECT_EQ((*it)["minimizada"], false);
  client_->send("close " + std::to_string(later));
}

}  // namespace
