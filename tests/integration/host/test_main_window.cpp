// The main window as a person sees it, in the real program under Xvfb: its record
// screen as WebKitGTK paints it, the monitor list and the live preview from the real
// commands, the default folder in the folder row and the level bars of PulseAudio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "support/pulse_session.h"
#include "app_process.h"
#include "core/files.h"
#include "core/image.h"
#include "support/temp_tree.h"

using core::json::Json;
using itest::AppProcess;

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

Rect rect_of(const Json& r) {
  return {int(r.at("x").get<double>()), int(r.at("y").get<double>()), int(r.at("w").get<double>()),
          int(r.at("h").get<double>())};
}

struct Counts {
  int pixels = 0, light = 0, red = 0, colours = 0;
};

// What a rectangle of the screenshot holds: light (text) pixels, record-red pixels and
// how many different colours.
Counts count(const core::Image& img, Rect r) {
  Counts c;
  std::set<uint32_t> seen;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, int(img.height)); ++y)
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, int(img.width)); ++x) {
      const uint8_t* p = img.px(uint32_t(x), uint32_t(y));
      ++c.pixels;
      if (p[0] > 170 && p[1] > 170 && p[2] > 170) ++c.light;
      if (p[0] > 200 && p[1] < 110 && p[2] < 110) ++c.red;
      seen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  c.colours = int(seen.size());
  return c;
}

}  // namespace

TEST(MainWindow, TheRecordScreenFromRealCommandsOnTheScreen) {
  testsupport::TempTree tmp;
  testsupport::PulseSession pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  const auto home = tmp.path() / "home";
  std::filesystem::create_directories(home);
  AppProcess app(tmp.path() / "run", {}, {{"HOME", home.string()}});
  app.wait_ready("main");

  // Wait for the start-up to reach the folder row and for the first live picture.
  auto page = app.eval("main", R"JS(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const img = document.getElementById('live-img');
    for (let i = 0; i < 600; i++) {
      if (document.getElementById('dir-display').textContent !== 'Pasta Vídeos' && img.naturalWidth > 0) break;
      await sleep(25);
    }
    const html = await (await fetch('/index.html')).text();
    const main = await (await fetch(html.match(/\/assets\/main-[^'"]+\.js/)[0])).text();
    const page = await import(main.match(/\/assets\/page-state-[^'"]+\.js/)[0]);
    const invoke = window.__ONDARA__.core.invoke;
    const box = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    };
    return {
      heading: document.querySelector('.brand h1').textContent,
      record: document.getElementById('record-label').textContent,
      cursorMode: document.querySelector('#cursor-mode .seg.active')?.textContent ?? null,
      folder: document.getElementById('dir-display').textContent,
      folderTip: document.getElementById('dir-open').title,
      folderBad: document.getElementById('dir-open').classList.contains('ruim'),
      defaultDir: await invoke('default_dir'),
      listed: await invoke('list_monitors'),
      kept: page.state.monitorList.map(({ label, ...m }) => m),
      labels: page.state.monitorList.map((m) => m.label),
      rates: [...document.querySelectorAll('#fps .seg')].map((b) => b.textContent),
      chosenRate: document.querySelector('#fps .seg.active')?.textContent ?? null,
      preview: img.src.slice(0, 23),
      previewWidth: img.naturalWidth,
      caption: document.getElementById('live-label').textContent,
      rects: { heading: box('.brand h1'), record: box('#record-btn'), settings: box('.cfg-col'), page: box('.app') },
    };
  )JS");
  ASSERT_TRUE(page.ok) << page.value;
  const Json& v = page.value;
  EXPECT_EQ(v.at("heading"), "OndaraRec");
  EXPECT_EQ(v.at("record"), "Gravar");
  EXPECT_EQ(v.at("cursorMode"), "Personalizado");

  // The folder row shows the default folder (the XDG videos folder of this HOME).
  ASSERT_TRUE(v.at("defaultDir").is_string());
  const std::string dir = v.at("defaultDir").get<std::string>();
  EXPECT_EQ(dir.rfind(home.string(), 0), 0u) << dir;
  EXPECT_EQ(v.at("folder"), std::filesystem::path(dir).filename().string());
  // In the desktop's own words: this is not Windows.
  EXPECT_EQ(v.at("folderTip"), "Abrir no gerenciador de arquivos: " + dir);
  EXPECT_EQ(v.at("folderBad"), false);

  // The monitor list is the command's, and the rates follow its refresh rate.
  ASSERT_TRUE(v.at("listed").is_array());
  ASSERT_GE(v.at("listed").size(), 1u);
  EXPECT_EQ(v.at("kept"), v.at("listed"));
  EXPECT_EQ(v.at("labels").at(0).get<std::string>().rfind("Monitor 1", 0), 0u);
  EXPECT_FALSE(v.at("rates").empty());
  EXPECT_TRUE(v.at("chosenRate").is_string());
  // The live preview: a 420-pixel-wide JPEG of the chosen monitor, with its caption.
  EXPECT_EQ(v.at("preview"), "data:image/jpeg;base64,");
  EXPECT_EQ(v.at("previewWidth"), 420);
  EXPECT_EQ(v.at("caption"), "prévia ao vivo · " + v.at("labels").at(0).get<std::string>());

  // As WebKitGTK paints it: the heading's light letters, the red record dot and a
  // settings column that is more than a blank panel.
  const auto shot = std::filesystem::path(ONDARA_ITEST_SHOTS) / "record-screen.png";
  std::filesystem::create_directories(shot.parent_path());
  auto snap = app.request(Json{{"op", "snapshot"}, {"label", "main"}, {"path", shot.string()}});
  ASSERT_TRUE(snap.ok) << snap.value;
  auto bytes = core::read_file(shot);
  ASSERT_TRUE(bytes);
  auto img = core::decode_png(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  ASSERT_TRUE(img) << img.error();
  const double scale = double(img->width) / 880.0;
  auto on_screen = [&](const char* name) {
    Rect r = rect_of(v.at("rects").at(name));
    return Rect{int(r.x * scale), int(r.y * scale), int(r.w * scale), int(r.h * scale)};
  };
  Counts page_px = count(*img, on_screen("page"));
  Counts heading = count(*img, on_screen("heading"));
  Counts record = count(*img, on_screen("record"));
  Counts settings = count(*img, on_screen("settings"));
  EXPECT_GT(page_px.pixels, 800 * 500);
  EXPECT_GT(heading.light, 40) << "heading";
  EXPECT_LT(heading.light, heading.pixels / 2) << "heading";
  EXPECT_GT(record.red, 30) << "record dot";
  EXPECT_GT(settings.light, 200) << "settings text";
  EXPECT_GT(settings.colours, 40) << "settings column";

  // The level bars follow PulseAudio: system sound, a tone into the default sink.
  pulse.play_tone("ondara_sys", 0.5, 20);
  auto meter = app.eval("main", R"JS(
    document.querySelector('[data-audio="sys"]').click();
    const fill = document.getElementById('meter-sys');
    for (let i = 0; i < 400 && !(parseFloat(fill.dataset.level) > 50); i++) await new Promise((r) => setTimeout(r, 25));
    return [parseFloat(fill.dataset.level) || 0, document.getElementById('audio-meters').classList.contains('hidden')];
  )JS");
  ASSERT_TRUE(meter.ok) << meter.value;
  EXPECT_GT(meter.value.at(0).get<double>(), 50.0);
  EXPECT_EQ(meter.value.at(1), false);
}
