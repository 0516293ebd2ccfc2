#include <gtest/gtest.h>

#include "export/graph.h"
#include "export/sendcmd_files.h"

using namespace exporter;

namespace {

ExportTiming rates(uint32_t source, uint32_t output) {
  ExportTiming t;
  t.track_fps = t.source_fps = source;
  t.output_fps = output;
  return t;
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

TEST(FilterGraph, EscapesPaths) {
  EXPECT_EQ(escape_filter_path("C:\\Temp\\ondararec_export_cmds_0.txt"), "C\\:/Temp/ondararec_export_cmds_0.txt");
  EXPECT_EQ(escape_filter_path("C:\\Temp\\a'b\\x.txt"), "C\\:/Temp/a'\\\\\\''b/x.txt");
  EXPECT_EQ(escape_filter_path("/tmp/plain.txt"), "/tmp/plain.txt");
}

TEST(FilterGraph, CursorGraphWithoutExtras) {
  // The sprite is held as long as the export and a second more, never without end.
  ExportTiming t = rates(60, 60);
  t.export_len = 5;
  auto g = build_cursor_graph({"sendcmd=f='a'", "sendcmd=f='b'"}, t, false, false, {}, 1920, 1080);
  EXPECT_EQ(g.label, "cur");
  // Each sprite is blended in 4:4:4 inside its own patch, laid back in 4:2:0.
  auto patch = [](const std::string& from, const std::string& spr, const std::string& n, const std::string& to,
                  const std::string& at) {
    return "[" + from + "]split[" + n + "m][" + n + "c];[" + n + "c]crop@p" + n + "=w=96:h=96:x=0:y=0[" + n + "p];[" + n +
           "p][" + spr + "]overlay@" + n + "=x=" + at + ":y=" + at + ":eval=frame:format=yuv444:repeatlast=0[" + n +
           "d];[" + n + "m][" + n + "d]overlay@p" + n + "=x=0:y=0:eval=frame:repeatlast=0[" + to + "]";
  };
  const std::string sprites =
      "[0:v]sendcmd=f='a',sendcmd=f='b'[base];"
      "[1:v]format=rgba,split=3[csm][cg0][cg1];"
      "[cg0]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.34,format=yuva444p,"
      "tpad=stop_duration=6.000:stop_mode=clone,fps=60[g0spr];"
      "[cg1]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.18,format=yuva444p,"
      "tpad=stop_duration=6.000:stop_mode=clone,fps=60[g1spr];"
      "[csm]format=yuva444p,tpad=stop_duration=6.000:stop_mode=clone,fps=60,crop@cur=w=56:h=56:x=0:y=0[curspr];";
  EXPECT_EQ(g.text, sprites + patch("base", "g0spr", "g0", "gb0", "-9999") + ";" +
                        patch("gb0", "g1spr", "g1", "gb1", "-9999") + ";" + patch("gb1", "curspr", "cur", "cur", "0"));
  // A picture smaller than a patch is blended whole.
  auto small = build_cursor_graph({"S"}, rates(60, 60), false, false, {}, 64, 480);
  EXPECT_TRUE(ends_with(small.text, "fps=60,crop@cur=w=56:h=56:x=0:y=0[curspr];"
                                    "[base][g0spr]overlay@g0=x=-9999:y=-9999:eval=frame:format=yuv444:repeatlast=0[gb0];"
                                    "[gb0][g1spr]overlay@g1=x=-9999:y=-9999:eval=frame:format=yuv444:repeatlast=0[gb1];"
                                    "[gb1][curspr]overlay@cur=x=0:y=0:eval=frame:format=yuv444:repeatlast=0[cur]"));
}

TEST(FilterGraph, SpritePatchesFollowTheSprites) {
  const auto X = CmdParam::x, Y = CmdParam::y;
  std::vector<SendCmd> cmds = {
      {0.0, 201, CmdTarget::overlay_cur, X},  {0.0, 295, CmdTarget::overlay_cur, Y},
      {0.0, 112, CmdTarget::crop_cur, X},     // not a position: kept as it is
      {0.1, 205, CmdTarget::overlay_cur, X},  // still inside its patch: only its place changes
      {0.2, 255, CmdTarget::overlay_cur, X},  // too near the patch's edge: the patch moves
      {0.2, 1900, CmdTarget::overlay_g0, X},  // at the picture's edge the patch stops there
      {0.3, -9999, CmdTarget::overlay_g0, X},  // a parked ghost leaves its patch in place
  };
  patch_sprite_commands(cmds, 1920, 1080);
  std::vector<std::string> text;
  for (const auto& c : cmds) text.push_back(format_cmd(c));
  EXPECT_EQ(text, (std::vector<std::string>{
                      "0.000 crop@pcur x 180;", "0.000 overlay@pcur x 180;", "0.000 overlay@cur x 21;",
                      "0.000 crop@pcur y 274;", "0.000 overlay@pcur y 274;", "0.000 overlay@cur y 21;",
                      "0.000 crop@cur x 112;",  "0.100 overlay@cur x 25;",   "0.200 crop@pcur x 234;",
                      "0.200 overlay@pcur x 234;", "0.200 overlay@cur x 21;", "0.200 crop@pg0 x 1824;",
                      "0.200 overlay@pg0 x 1824;", "0.200 overlay@g0 x 76;", "0.300 overlay@g0 x -11823;"}));
}

TEST(FilterGraph, CursorGraphVariants) {
  // Doubled rate: the video gets an fps filter and the sprites the doubled rate.
  auto d = build_cursor_graph({"S"}, rates(60, 120), false, false, {}, 640, 480);
  EXPECT_TRUE(starts_with(d.text, "[0:v]fps=120,S[base];[1:v]format=rgba,split=3[csm][cg0][cg1];"
                                  "[cg0]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.34,format=yuva444p,"
                                  "tpad=stop_duration=1.000:stop_mode=clone,fps=120[g0spr];"));

  // Ripples first, then ghosts from [b4]; with the spotlight the mask is input 3.
  ExportTiming t = rates(30, 30);
  t.holos = {{1000, 2000}};
  auto r = build_cursor_graph({"S"}, t, true, true, {}, 640, 480);
  EXPECT_EQ(r.label, "holoed");
  // The sheets are converted to the overlays' formats once, before they are cloned.
  EXPECT_NE(r.text.find("[2:v]format=rgba,format=yuva420p,tpad=stop_duration=1.000:stop_mode=clone,fps=30,"
                        "split=4[sh0][sh1][sh2][sh3];"
                        "[sh0]crop@r0=w=160:h=160:x=0:y=0[r0];"),
            std::string::npos);
  EXPECT_NE(r.text.find("[b3][r3]overlay@o3=x=-9999:y=-9999:eval=frame:repeatlast=0[b4];"), std::string::npos);
  EXPECT_NE(r.text.find("[b4]split[g0m][g0c]"), std::string::npos);
  // The mask is scaled, framed by its margin and converted once; only the frames around
  // the window where the overlay uses it pass, each cut to the picture's size.
  EXPECT_TRUE(ends_with(r.text, ";[3:v]format=rgba,scale=1280:960:flags=bilinear,pad=1472:1152:96:96:color=0x0000009e,"
                                "format=yuva420p,tpad=stop_duration=1.000:stop_mode=clone,fps=30,"
                                "trim=end=2.167,select='between(t,0.833,2.167)',"
                                "crop@ho=w=640:h=480:x=0:y=0:exact=1,lutyuv@ho=a=val*0.000+0.5[homask];"
                                "[cur][homask]overlay@ho=x=0:y=0:enable='between(t,0.900,2.100)'[holoed]"));
  auto s = build_cursor_graph({"S"}, t, false, true, {}, 640, 480);
  EXPECT_NE(s.text.find(";[2:v]format=rgba"), std::string::npos);

  // Each sprite and mask stream carries its own commands, ahead of the filters they drive.
  auto own = build_cursor_graph({"S"}, t, true, true, {}, 640, 480, std::nullopt, nullptr, {{"C"}, {"R"}, {"M"}});
  EXPECT_NE(own.text.find("[2:v]format=rgba,format=yuva420p,tpad=stop_duration=1.000:stop_mode=clone,fps=30,R,split=4"),
            std::string::npos);
  EXPECT_NE(own.text.find("[csm]format=yuva444p,tpad=stop_duration=1.000:stop_mode=clone,fps=30,C,crop@cur"),
            std::string::npos);
  // The mask's commands see every frame; the window's frames are chosen after them.
  EXPECT_NE(own.text.find("fps=30,M,trim=end=2.167,select='between(t,0.833,2.167)',crop@ho"), std::string::npos);

  // The zoom comes last, over everything drawn.
  auto z = build_cursor_graph({"S"}, t, false, true, {{0, 2000, 320, 240}}, 640, 480);
  EXPECT_EQ(z.label, "zoomed");
  EXPECT_NE(z.text.find("[holoed]zoompan=z='"), std::string::npos);
  EXPECT_TRUE(ends_with(z.text, ":d=1:s=640x480:fps=30[zoomed]"));
}

TEST(FilterGraph, EveryOverlayLetsThePictureThroughAfterItsSprite) {
  // An overlay whose second input keeps synchronising copies the whole picture before
  // each blend: every sprite and patch overlay of every graph says it not.
  ExportTiming t = rates(60, 60);
  t.holos = {{1000, 2000}};
  const std::vector<TrackZoom> zoom = {{0, 2000, 320, 240}};
  struct Case {
    const char* what;
    GraphText g;
  };
  const Case cases[] = {
      {"patches, ripples, spotlight", build_cursor_graph({"S"}, t, true, true, {}, 1920, 1080)},
      {"patches, zoom", build_cursor_graph({"S"}, t, false, false, zoom, 1920, 1080)},
      {"whole picture, ripples, spotlight", build_cursor_graph({"S"}, t, true, true, {}, 64, 64)},
  };
  for (const auto& c : cases) {
    size_t overlays = 0;
    for (size_t at = c.g.text.find("]overlay"); at != std::string::npos; at = c.g.text.find("]overlay", at + 1)) {
      if (c.g.text.compare(at, 11, "]overlay@ho") == 0) continue;  // the spotlight keeps the default
      ++overlays;
      const std::string options = c.g.text.substr(at, c.g.text.find('[', at + 1) - at);
      EXPECT_NE(options.find(":repeatlast=0"), std::string::npos) << c.what << ": " << options;
    }
    EXPECT_GT(overlays, 0u) << c.what;
  }
}

TEST(FilterGraph, PlainGraph) {
  ExportTiming t = rates(60, 60);
  auto none = build_plain_graph(std::nullopt, t, {}, 1920, 1080);
  EXPECT_EQ(none.text, "[0:v]null[zoomed]");
  EXPECT_EQ(none.label, "zoomed");

  // zoompan counts input frames: the rate is forced in front of it.
  auto z = build_plain_graph(std::nullopt, t, {{1000, 3000, 960, 540}}, 1920, 1080);
  EXPECT_TRUE(starts_with(z.text, "[0:v]fps=60,zoompan=z='"));
  EXPECT_TRUE(ends_with(z.text, "[zoomed]"));

  t.holos = {{2000, 5000}};
  t.base_ms = 1000;
  auto h = build_plain_graph(std::string("C:\\T\\ondararec_holo_cmds.txt"), t, {}, 640, 360);
  EXPECT_EQ(h.label, "holoed");
  EXPECT_EQ(h.text, "[0:v]null[zoomed];"
                    "[1:v]format=rgba,scale=1280:720:flags=bilinear,pad=1432:872:76:76:color=0x0000009e,"
                    "format=yuva420p,tpad=stop_duration=1.000:stop_mode=clone,fps=60,"
                    "trim=end=4.133,select='between(t,0.867,4.133)',"
                    "crop@ho=w=640:h=360:x=0:y=0:exact=1,lutyuv@ho=a=val*0.000+0.5[homask];"
                    "[zoomed][homask]overlay@ho=x=0:y=0:enable='between(t,0.900,4.100)'[holoed]");
  // A part starts from the window and opacity it carries over.
  StartValues carried;
  carried.values[size_t(CmdTarget::crop_ho) * kCmdParams + size_t(CmdParam::y)] = 44;
  carried.values[size_t(CmdTarget::lutyuv_ho) * kCmdParams + size_t(CmdParam::aa)] = 0.35;
  auto m = build_plain_graph(std::string("h.txt"), t, {}, 640, 360, std::nullopt, &carried, {"M"});
  EXPECT_NE(m.text.find("fps=60,M,trim=end=4.133,select='between(t,0.867,4.133)',crop@ho=w=640:h=360:x=0:y=44:exact=1,"
                        "lutyuv@ho=a=val*0.350+0.5[homask]"),
            std::string::npos);
}

TEST(FilterGraph, Zoompan) {
  // One zoom at 60 fps over frames 30 to 150, centred on the middle of 1920 x 1080.
  const std::string up = "(clip((in-30.0)/27.000,0,1)*clip((in-30.0)/27.000,0,1)*(3-2*clip((in-30.0)/27.000,0,1)))";
  const std::string down =
      "(clip((150.0-in)/27.000,0,1)*clip((150.0-in)/27.000,0,1)*(3-2*clip((150.0-in)/27.000,0,1)))";
  const std::string M = "min(" + up + "," + down + ")";
  auto z = build_zoompan_filter({{1500, 3500, 960, 540}}, 60, 1000, 1920, 1080);
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(*z, "zoompan=z='max(1,(1/(1-0.5000*" + M + ")))':x='clip(if(between(in,30.0,150.0),480.0*" + M +
                    ",0),0,iw-iw/zoom)':y='clip(if(between(in,30.0,150.0),270.0*" + M +
                    ",0),0,ih-ih/zoom)':d=1:s=1920x1080:fps=60");

  // Points at the edges stay inside the picture; half a frame or less is dropped.
  auto edges = build_zoompan_filter({{0, 1000, 0, 0}, {0, 1000, 1920, 1080}}, 30, 0, 1920, 1080);
  ASSERT_TRUE(edges.has_value());
  EXPECT_NE(edges->find("if(between(in,0.0,30.0),0.0*"), std::string::npos);
  EXPECT_NE(edges->find("if(between(in,0.0,30.0),960.0*"), std::string::npos);
  EXPECT_NE(edges->find("if(between(in,0.0,30.0),540.0*"), std::string::npos);
  EXPECT_FALSE(build_zoompan_filter({{1000, 1008, 5, 5}, {0, 500, 5, 5}}, 60, 1000, 1920, 1080).has_value());
  EXPECT_FALSE(build_zoompan_filter({}, 60, 0, 1920, 1080).has_value());
  // The ramp is at least one frame.
  auto slow = build_zoompan_filter({{0, 10000, 0, 0}}, 1, 0, 4, 4);
  EXPECT_NE(slow->find("(in-0.0)/1.000"), std::string::npos);
}
