/*
 * Tests the data compiled into the program: the table of embedded web assets, the app context with
 * its windows and settings, the window icon and the command allow list. The assets are compared
 * with the build folder on disk, and hand-made one-entry tables exercise the lookup's failure
 * paths. The context tests then reach the window pages through the same embedded assets, so a page
 * missing from the build shows up there too. Sizes, labels and counts are written out as literals,
 * so a deliberate change to the configuration has to be repeated here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "context/app_context.h"
#include "context/embedded_assets.h"

namespace fs = std::filesystem;
using context::assets::AssetEntry;
using context::assets::AssetMap;
using context::assets::Displacement;

namespace {

// Drops the key's leading slash, because joining a path with an absolute one would discard the
// folder. A file that cannot be opened reads as empty text.
std::string read_dist(const std::string& key) {
  std::ifstream in(fs::path(ONDARA_DIST_DIR) / key.substr(1), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(EmbeddedAssets, EveryFileOfTheBuildIsFoundInItsOwnSlotWithItsBytes) {
  auto a = context::embedded_assets();
  size_t on_disk = 0;
  for (const auto& e : fs::recursive_directory_iterator(ONDARA_DIST_DIR))
    if (e.is_regular_file()) ++on_disk;
  // Equal counts, together with each key hashing back to its own slot below, rule out two entries
  // with the same key.
  ASSERT_EQ(a.map.entry_count, on_disk);
  EXPECT_EQ(a.map.disp_count, context::assets::bucket_count(on_disk));
  for (size_t slot = 0; slot < a.map.entry_count; ++slot) {
    std::string key(a.map.entries[slot].key, a.map.entries[slot].key_len);
    EXPECT_EQ(context::assets::slot_of(key, a.map), slot) << key;
    auto got = context::lookup(a.map, key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, read_dist(key)) << key;
  }
  for (const char* page : {"/index.html", "/chooser.html", "/editor.html", "/rec-border.html", "/rec-timer.html",
                           "/region-picker.html", "/overlay.html"})
    EXPECT_TRUE(context::lookup(a.map, page).has_value()) << page;
}

TEST(EmbeddedAssets, NearMissesAndBrokenStreamsGiveNone) {
  auto a = context::embedded_assets();
  std::string key = "/index.html";
  for (size_t i = 0; i < key.size(); ++i) {
    std::string k = key;
    // Flipping this bit changes a letter's case ("i" to "I") and turns "/" (0x2F) into 0x0F, so
    // each round differs from a real key in one byte only.
    k[i] ^= 0x20;
    EXPECT_FALSE(context::lookup(a.map, k).has_value()) << k;
  }
  for (const char* k : {"", "/", "index.html", "/index.html ", "/index.htm", "/INDEX.HTML"})
    EXPECT_FALSE(context::lookup(a.map, k).has_value()) << "'" << k << "'";

  // A one-slot table: every key lands in slot 0, so only the comparison and the stream
  // decide.
  static const uint8_t garbage[] = {0x1b, 0xff, 0xff, 0xff, 0x00, 0x12};
  static const Displacement d[] = {{0, 0}};
  AssetEntry bad[] = {{"/x.js", 5, garbage, sizeof garbage}};
  AssetMap m{7, d, 1, bad, 1};
  EXPECT_FALSE(context::lookup(m, "/x.js").has_value());
  auto good = context::lookup(a.map, "/index.html");
  ASSERT_TRUE(good);
  const AssetEntry& real = a.map.entries[context::assets::slot_of("/index.html", a.map)];
  // One byte short of a real stream: the lookup must give none rather than the part it could
  // decode.
  AssetEntry truncated[] = {{"/x.js", 5, real.data, real.data_len - 1}};
  m.entries = truncated;
  EXPECT_FALSE(context::lookup(m, "/x.js").has_value());
  // The same data at full length succeeds under the made-up key, which shows that the missing byte
  // caused the refusal above and not the hand-made table.
  AssetEntry whole[] = {{"/x.js", 5, real.data, real.data_len}};
  m.entries = whole;
  EXPECT_EQ(context::lookup(m, "/x.js"), good);
  // A table without entries has no slot to compute or read, yet the lookup must still answer none.
  AssetMap empty;
  EXPECT_FALSE(context::lookup(empty, "/index.html").has_value());
}

TEST(AppContext, IdentityWindowsAndSettings) {
  auto ctx = context::build_app_context(context::embedded_assets());
  EXPECT_EQ(ctx.identity.product_name, "OndaraRec");
  EXPECT_EQ(ctx.identity.version, ONDARA_VERSION);
  EXPECT_EQ(ctx.identity.identifier, "com.ondarashoot.rec");

  std::vector<std::string> labels;
  for (const auto& w : ctx.windows) labels.push_back(w.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "overlay", "rec-border", "rec-timer", "region-picker",
                                              "chooser", "editor"}));
  for (const auto& w : ctx.windows) {
    EXPECT_TRUE(w.create && w.closable && w.minimizable && w.focusable) << w.label;
    EXPECT_FALSE(w.visible) << w.label;
    EXPECT_TRUE(ctx.assets->get("/" + w.url).has_value()) << w.url;
    // The five helper windows are frameless, transparent, on top and off the taskbar; the main and
    // editor windows keep their decorations.
    bool aux = w.label != "main" && w.label != "editor";
    EXPECT_EQ(aux, !w.decorations) << w.label;
    EXPECT_EQ(aux, w.transparent && w.always_on_top && w.skip_taskbar) << w.label;
  }
  // An opaque window's web view shows its page's own background until the page paints:
  // the colour the page or its style sheets name.
  for (const auto& w : ctx.windows) {
    if (w.transparent) continue;
    std::string page = *ctx.assets->get("/" + w.url), styles = page;
    // Position at + 6 is just past href=", and the value runs to the next quote, so
    // href="/assets/a.css" yields /assets/a.css. Only style sheets are added to the searched text.
    for (size_t at = page.find("href=\"/assets/"); at != std::string::npos; at = page.find("href=\"/assets/", at + 1)) {
      std::string href = page.substr(at + 6, page.find('"', at + 6) - at - 6);
      if (href.size() > 4 && href.substr(href.size() - 4) == ".css") styles += ctx.assets->get(href).value_or("");
    }
    // Room for "#", six digits and the NUL. The digits are padded and in lower case, so 0x0a0b0c
    // is searched as "#0a0b0c"; a page that writes its colour in capitals or in short form would
    // not match.
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", unsigned(w.background));
    EXPECT_NE(styles.find(colour), std::string::npos) << w.label << " " << colour;
  }
  const auto* main = ctx.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->title, "OndaraRec");
  EXPECT_EQ(main->width, 880);
  EXPECT_EQ(main->height, 560);
  EXPECT_TRUE(main->center);
  EXPECT_FALSE(main->resizable || main->maximizable);
  const auto* editor = ctx.window("editor");
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->min_width, 760);
  EXPECT_EQ(editor->min_height, 540);
  EXPECT_TRUE(editor->resizable);
  const auto* timer = ctx.window("rec-timer");
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->x, 40);
  EXPECT_EQ(timer->width, 168);
  EXPECT_EQ(timer->height, 52);

  const auto& upd = ctx.plugin_settings.at("updater");
  EXPECT_EQ(upd.begin().key(), "endpoints");
  std::string endpoint = upd.at("endpoints").at(0).get<std::string>();
  // With position 0, rfind tries the start of the text only, which makes this a prefix test.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_NE(endpoint.find("/atualizacoes/ondararec.json"), std::string::npos);
  EXPECT_TRUE(upd.at("pubkey").is_string());
}

TEST(AppContext, DefaultWindowIcon) {
  auto icon = context::default_window_icon();
  ASSERT_EQ(icon.width, 16u);
  ASSERT_EQ(icon.height, 16u);
  // 16 × 16 pixels of four bytes each.
  EXPECT_EQ(icon.rgba.size(), 1024u);
  // Index 3 is alpha: the four corner pixels are fully transparent, and the neighbours checked
  // next are half so, which rounds the corners softly.
  for (auto [x, y] : {std::pair{0u, 0u}, {15u, 0u}, {0u, 15u}, {15u, 15u}}) EXPECT_EQ(icon.px(x, y)[3], 0);
  for (auto [x, y] : {std::pair{1u, 0u}, {0u, 1u}, {14u, 15u}, {15u, 14u}}) EXPECT_EQ(icon.px(x, y)[3], 128);
  EXPECT_EQ(icon.px(1, 1)[3], 255);
  EXPECT_EQ(icon.px(8, 8)[3], 255);
  // Blue at the top-left, violet at the bottom-right.
  EXPECT_GT(icon.px(1, 1)[1], icon.px(14, 14)[1]);
}

TEST(AppContext, AllowListGrantsTheSevenWindowsOnly) {
  auto acl = context::command_allow_list();
  EXPECT_EQ(acl.allowed.size(), 110u);
  EXPECT_TRUE(acl.denied.empty());
  std::set<std::string> modules;
  for (const auto& [name, grants] : acl.allowed) {
    // Stops the test on a name without the prefix, since the next line skips its seven characters:
    // "plugin:window|show" gives "window".
    ASSERT_EQ(name.rfind("plugin:", 0), 0u);
    modules.insert(name.substr(7, name.find('|') - 7));
    // Has to stop the test when it fails, because grants[0] is read right after.
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].windows.size(), 7u);
    EXPECT_TRUE(grants[0].local);
    EXPECT_TRUE(grants[0].webviews.empty());
  }
  EXPECT_EQ(modules.size(), 12u);
  for (const char* used : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                           "plugin:window|get_all_windows", "plugin:window|show", "plugin:window|hide",
                           "plugin:window|unminimize", "plugin:window|set_focus", "plugin:window|is_visible",
                           "plugin:window|set_position", "plugin:window|set_size", "plugin:window|outer_size",
                           "plugin:window|outer_position", "plugin:window|scale_factor",
                           "plugin:window|set_ignore_cursor_events", "plugin:window|set_always_on_top",
                           "plugin:window|start_dragging", "plugin:dialog|open", "plugin:global-shortcut|register",
                           "plugin:global-shortcut|unregister", "plugin:app|version"})
    EXPECT_EQ(acl.allowed.count(used), 1u) << used;
  // The denied list is empty, so a command is refused by being absent from the allowed ones.
  for (const char* refused : {"plugin:window|close", "plugin:window|destroy", "plugin:window|set_title",
                              "plugin:window|set_fullscreen", "plugin:window|maximize", "plugin:updater|check"})
    EXPECT_EQ(acl.allowed.count(refused), 0u) << refused;
  // Checked first because operator[] below would insert an empty scope for a missing name.
  ASSERT_EQ(acl.global_scopes.count("opener"), 1u);
  EXPECT_EQ(acl.global_scopes["opener"].first.size(), 4u);
}
