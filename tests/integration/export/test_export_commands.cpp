// The two export commands as the pages call them, through the dispatcher.
#include <gtest/gtest.h>

#include "core/files.h"
#include "export_fixture.h"
#include "support/invoke_harness.h"
#include "support/temp_tree.h"

using namespace exporttest;

// Sends JSON text through one harness, from a cancel with nothing running to a finished export.
// Badly formed arguments come first, and their errors name the argument although the video does
// not exist either. A generated two-second take then shows what counts as work: an empty style is
// refused, while a trim alone is enough.
TEST(ExportCommands, ThroughTheDispatcher) {
  testsupport::InvokeHarness h;
  auto cancel = h.call("cancel_export", "{}");
  ASSERT_TRUE(cancel.has_value());
  EXPECT_TRUE(cancel->ok);
  EXPECT_TRUE(cancel->value.is_null());

  auto missing = h.call("export_video", R"({"videoPath":"/nope.mp4"})");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->error(),
            "invalid args `style` for command `export_video`: command export_video missing required key style");
  auto bad = h.call("export_video", R"({"videoPath":"/nope.mp4","style":{"shape":1.5}})");
  ASSERT_TRUE(bad.has_value());
  // Only the prefix is compared, which leaves the wording of the parse error after it free.
  EXPECT_EQ(bad->error().rfind("invalid args `style` for command `export_video`: ", 0), 0u) << bad->error();

  // A take without a track and without marks has nothing to export.
  testsupport::TempTree dir;
  ASSERT_TRUE(make_take(dir / "t.mp4", TakeShape{}));
  const core::json::Json args = {{"videoPath", core::path_utf8(dir / "t.mp4")}, {"style", core::json::Json::object()}};
  auto nothing = h.call("export_video", core::json::dump(args));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->error(), "Não há trilha do cursor nem marcadores de zoom para exportar.");

  // With a trim it re-encodes the kept part.
  const core::json::Json trimmed = {{"videoPath", core::path_utf8(dir / "t.mp4")}, {"style", {{"trimInMs", 500}}}};
  auto done = h.call("export_video", core::json::dump(trimmed));
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(done->ok) << done->error();
  EXPECT_EQ(done->value.get<std::string>(), core::path_utf8(dir / "t (editado).mp4"));
  // Trimming 500 ms off the default 2 s take leaves 1.5 s, which is 45 frames at 30 fps.
  EXPECT_EQ(probe_video(dir / "t (editado).mp4").frames, 45);
  bool progress = false;
  for (const auto& [name, payload] : h.events()) progress = progress || name == "export-progress";
  EXPECT_TRUE(progress);
}
