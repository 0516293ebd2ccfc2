#include <gtest/gtest.h>

#include "export/graph.h"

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
  auto g = build_cursor_graph({"sendcmd=f='a'", "sendcmd=f='b'"}, rates(60, 60), false, false, {}, 1920, 1080);
  EXPECT_EQ(g.label, "cur");
  EXPECT_EQ(g.text,
            "[0:v]sendcmd=f='a',sendcmd=f='b'[base];"
            "[1:v]tpad=stop=-1:stop_mode=clone,fps=60,format=rgba,split=3[csm][cg0][cg1];"
            "[cg0]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.34[g0spr];"
            "[cg1]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.18[g1spr];"
            "[base][g0spr]overlay@g0=x=-9999:y=-9999:eval=frame:format=yuv444[gb0];"
            "[gb0][g1spr]overlay@g1=x=-9999:y=-9999:eval=frame:format=yuv444[gb1];"
            "[csm]crop@cur=w=56:h=56:x=0:y=0[curspr];"
            "[gb1][curspr]overlay@cur=x=0:y=0:eval=frame:format=yuv444[cur]");
}

TEST(FilterGraph, CursorGraphVariants) {
  // Doubled rate: the video gets an fps filter and the sprites the doubled rate.
  auto d = build_cursor_graph({"S"}, rates(60, 120), false, false, {}, 640, 480);
  EXPECT_TRUE(starts_with(d.text, "[0:v]fps=120,S[base];[1:v]tpad=stop=-1:stop_mode=clone,fps=120,format=rgba,"));

  // Ripples first, then ghosts from [b4]; with the spotlight the mask is input 3.
  ExportTiming t = rates(30, 30);
  t.holos = {{1000, 2000}};
  auto r = build_cursor_graph({"S"}, t, true, true, {}, 640, 480);
  EXPECT_EQ(r.label, "holoed");
  EXPECT_NE(r.text.find("[2:v]tpad=stop=-1:stop_mode=clone,fps=30,format=rgba,split=4[sh0][sh1][sh2][sh3];"
                        "[sh0]crop@r0=w=160:h=160:x=0:y=0[r0];"),
            std::string::npos);
  EXPECT_NE(r.text.find("[b3][r3]overlay@o3=x=-9999:y=-9999:eval=frame[b4];"), std::string::npos);
  EXPECT_NE(r.text.find("[b4][g0spr]overlay@g0"), std::string::npos);
  const std::string blanks(17, ' ');
  // The mask's frames pass only around the window where the overlay uses them.
  EXPECT_TRUE(ends_with(r.text, ";[3:v]format=rgba,tpad=stop=-1:stop_mode=clone,fps=30,"
                                    "trim=end=2.167,select='between(t,0.833,2.167)'," + blanks +
                                    "colorchannelmixer@ho=aa=0," + blanks +
                                    "scale=1280:960:flags=bilinear[homask];"
                                    "[cur][homask]overlay@ho=x=-9999:y=-9999:eval=frame:"
                                    "enable='between(t,0.900,2.100)'[holoed]"));
  auto s = build_cursor_graph({"S"}, t, false, true, {}, 640, 480);
  EXPECT_NE(s.text.find(";[2:v]format=rgba"), std::string::npos);

  // Each sprite and mask stream carries its own commands, ahead of the filters they drive.
  auto own = build_cursor_graph({"S"}, t, true, true, {}, 640, 480, std::nullopt, nullptr, {{"C"}, {"R"}, {"M"}});
  EXPECT_NE(own.text.find("[2:v]tpad=stop=-1:stop_mode=clone,fps=30,format=rgba,R,split=4"), std::string::npos);
  EXPECT_NE(own.text.find("[1:v]tpad=stop=-1:stop_mode=clone,fps=30,format=rgba,C,split=3"), std::string::npos);
  // The mask's commands see every frame; the window's frames are chosen after them.
  EXPECT_NE(own.text.find("fps=30,M,trim=end=2.167,select='between(t,0.833,2.167)'," + blanks + "colorchannelmixer@ho"),
            std::string::npos);

  // The zoom comes last, over everything drawn.
  auto z = build_cursor_graph({"S"}, t, false, true, {{0, 2000, 320, 240}}, 640, 480);
  EXPECT_EQ(z.label, "zoomed");
  EXPECT_NE(z.text.find("[holoed]zoompan=z='"), std::string::npos);
  EXPECT_TRUE(ends_with(z.text, ":d=1:s=640x480:fps=30[zoomed]"));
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
  const std::string b(21, ' ');
  EXPECT_EQ(h.text, "[0:v]sendcmd=f='C\\:/T/ondararec_holo_cmds.txt'[base];[base]null[zoomed];"
                    "[1:v]format=rgba,tpad=stop=-1:stop_mode=clone,fps=60,"
                    "trim=end=4.133,select='between(t,0.867,4.133)'," +
                        b + "colorchannelmixer@ho=aa=0," + b + "scale=1280:720:flags=bilinear[homask];" + b +
                        "[zoomed][homask]overlay@ho=x=-9999:y=-9999:eval=frame:enable='between(t,0.900,4.100)'[holoed]");
  auto m = build_plain_graph(std::string("h.txt"), t, {}, 640, 360, std::nullopt, nullptr, {"M"});
  EXPECT_NE(m.text.find("fps=60,M,trim=end=4.133,select='between(t,0.867,4.133)'," + b + "colorchannelmixer@ho"),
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
