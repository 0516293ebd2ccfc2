#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "export/sendcmd_files.h"
#include "support/temp_tree.h"

using namespace exporter;
using recording::TrackClick;

namespace {

std::vector<std::string> lines_of(const std::vector<SendCmd>& cmds) {
  std::vector<std::string> out;
  for (const auto& c : cmds) out.push_back(format_cmd(c));
  return out;
}

ExportTiming timing(double len, double base_ms = 0) {
  ExportTiming t;
  t.export_len = len;
  t.base_ms = base_ms;
  return t;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

TEST(SendCmdFiles, TimesAreRoundedDownToTheMillisecond) {
  struct Case {
    double t;
    const char* text;
  };
  // Rounding to nearest would write 1/60 s as 0.017, after the frame's own timestamp.
  const Case cases[] = {{0, "0.000"},          {1.0 / 3, "0.333"},     {2.0 / 3, "0.666"},  {1.0 / 60, "0.016"},
                        {3.0 / 60, "0.050"},   {12.3456, "12.345"},    {0.6, "0.600"},      {7 * 0.6 / 24 + 0.5, "0.675"},
                        {172800.0, "172800.000"}};
  for (const auto& c : cases) EXPECT_EQ(format_cmd_time(c.t), c.text) << c.t;
  EXPECT_EQ(format_cmd({0.5, -9999, CmdTarget::overlay_g1, CmdParam::y}), "0.500 overlay@g1 y -9999;");
  EXPECT_EQ(format_cmd({1, 0.5, CmdTarget::lutyuv_ho, CmdParam::aa}), "1.000 lutyuv@ho a val*0.500+0.5;");
  EXPECT_EQ(format_cmd({1, 7, CmdTarget::crop_ho, CmdParam::y}, 1.0167), "1.000-1.016 crop@ho y 7;");
  EXPECT_EQ(format_cmd({0, 448, CmdTarget::crop_r3, CmdParam::x}), "0.000 crop@r3 x 448;");
}

TEST(SendCmdFiles, CursorPositionPhaseAndPress) {
  // Frame 0 writes all four lines; a still cursor writes nothing more.
  std::vector<SendCmd> out;
  cursor_commands(CursorPath(5, Point{99.95, 20.3}), {}, timing(5.0 / 60), 1.0 / 60, out);
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{"0.000 overlay@cur x 90;", "0.000 overlay@cur y 10;",
                                                     "0.000 crop@cur x 0;", "0.000 crop@cur y 112;"}));

  // Press frames: the first click in track order whose 0.18 s animation covers the
  // frame (the second click starts earlier but comes later in the list); cell of press
  // frame p at column 8p of row 0; the phase cells again afterwards.
  out.clear();
  CursorPath path(12, Point{10.5, 10});
  cursor_commands(path, {{151, 0, 0, "left"}, {140, 0, 0, "right"}}, timing(0.3, 100), 0.025, out);
  std::vector<std::string> crops;
  for (const auto& c : out)
    if (c.target == CmdTarget::crop_cur) crops.push_back(format_cmd(c));
  EXPECT_EQ(crops, (std::vector<std::string>{"0.000 crop@cur x 224;", "0.000 crop@cur y 0;", "0.075 crop@cur x 448;",
                                             "0.100 crop@cur x 1344;", "0.125 crop@cur x 1792;",
                                             "0.150 crop@cur x 2688;", "0.175 crop@cur x 3584;",
                                             "0.200 crop@cur x 4032;", "0.225 crop@cur x 4928;",
                                             "0.250 crop@cur x 224;"}));
  EXPECT_EQ(out.size(), 2 + crops.size());  // the position never changed
}

TEST(SendCmdFiles, GhostsHideOnceWhenTheCursorStops) {
  CursorPath path = {{0, 0}, {10, 0}, {20, 0}, {21, 0}, {21, 0}, {30, 0}};
  std::vector<SendCmd> out;
  ghost_commands(path, 0.1, out);
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{
                               "0.100 overlay@g0 x -3;", "0.100 overlay@g0 y -10;", "0.200 overlay@g0 x 7;",
                               "0.200 overlay@g0 y -10;", "0.300 overlay@g0 x -9999;", "0.300 overlay@g0 y -9999;",
                               "0.500 overlay@g0 x 17;", "0.500 overlay@g0 y -10;", "0.100 overlay@g1 x -7;",
                               "0.100 overlay@g1 y -10;", "0.200 overlay@g1 x 3;", "0.200 overlay@g1 y -10;",
                               "0.300 overlay@g1 x -9999;", "0.300 overlay@g1 y -9999;", "0.500 overlay@g1 x 14;",
                               "0.500 overlay@g1 y -10;"}));
}

TEST(SendCmdFiles, RipplesSlotsAndEdges) {
  std::vector<SendCmd> out;
  // 0.4 s before the start: shown from 0.000; 0.6 s before, or at the end: none.
  ripple_commands({{600, 100, 200, "right"}, {400, 0, 0, "left"}, {3000, 0, 0, "left"}}, timing(2.0, 1000), out);
  ASSERT_EQ(out.size(), 29u);
  EXPECT_EQ(format_cmd(out[0]), "0.000 overlay@o0 x 20;");
  EXPECT_EQ(format_cmd(out[1]), "0.000 overlay@o0 y 120;");
  EXPECT_EQ(format_cmd(out[2]), "0.000 crop@r0 y 160;");
  EXPECT_EQ(format_cmd(out[3]), "0.000 crop@r0 x 0;");
  EXPECT_EQ(format_cmd(out[19]), "0.000 crop@r0 x 2560;");  // frame 16 at -0.4 + 0.4
  EXPECT_EQ(format_cmd(out[20]), "0.025 crop@r0 x 2720;");
  EXPECT_EQ(format_cmd(out[28]), "0.200 overlay@o0 y -9999;");

  // Five clicks within 0.6 s: four slots, the fifth takes slot 0, the earliest freed.
  out.clear();
  std::vector<TrackClick> five;
  for (uint32_t k = 0; k < 5; ++k) five.push_back({1000 + 100 * k, 500, 500, k == 4 ? "middle" : "left"});
  ripple_commands(five, timing(5.0), out);
  std::vector<std::string> firsts;
  for (size_t i = 0; i < out.size(); i += 29) firsts.push_back(format_cmd(out[i]) + format_cmd(out[i + 2]));
  EXPECT_EQ(firsts, (std::vector<std::string>{
                        "1.000 overlay@o0 x 420;1.000 crop@r0 y 0;", "1.100 overlay@o1 x 420;1.100 crop@r1 y 0;",
                        "1.200 overlay@o2 x 420;1.200 crop@r2 y 0;", "1.300 overlay@o3 x 420;1.300 crop@r3 y 0;",
                        "1.400 overlay@o0 x 420;1.400 crop@r0 y 320;"}));
  // The first ripple's park lines still fall at 1.6 s, inside the fifth's animation.
  sort_commands(out);
  bool parked = false;
  for (const auto& c : out)
    if (format_cmd(c) == "1.600 overlay@o0 x -9999;") parked = true;
  EXPECT_TRUE(parked);
}

TEST(SendCmdFiles, SortKeepsProductionOrderWithinATime) {
  std::vector<SendCmd> v = {{0.5, 1, CmdTarget::overlay_cur, CmdParam::x},
                            {0.2, 2, CmdTarget::crop_cur, CmdParam::x},
                            {0.5, 3, CmdTarget::overlay_g0, CmdParam::x},
                            {0.2, 4, CmdTarget::crop_ho, CmdParam::x}};
  sort_commands(v);
  EXPECT_EQ(lines_of(v), (std::vector<std::string>{"0.200 crop@cur x 2;", "0.200 crop@ho x 4;",
                                                   "0.500 overlay@cur x 1;", "0.500 overlay@g0 x 3;"}));
}

TEST(SendCmdFiles, FileSplit) {
  struct Case {
    size_t lines, files, per;
  };
  // No cap on the number of files: a file's length alone sets what sendcmd holds for it.
  const Case cases[] = {{0, 1, 1}, {1, 1, 1}, {50, 1, 50}, {51, 2, 26}, {15000, 300, 50}, {2000000, 40000, 50}};
  for (const auto& c : cases) {
    auto p = plan_command_files(c.lines);
    EXPECT_EQ(p.files, c.files) << c.lines;
    EXPECT_EQ(p.per_file, c.per) << c.lines;
  }
  // Three tokens a line, each with the rest of the text and its terminator.
  EXPECT_EQ(sendcmd_parse_bytes("ab\ncd\nef"), 3u * 9 + 3u * 6 + 3u * 3);
  EXPECT_EQ(sendcmd_parse_bytes(""), 0u);
}

TEST(SendCmdFiles, WritesFilesAndRemovesStaleOnes) {
  testsupport::TempTree dir;
  // An earlier run wrote more files than this one, beyond any old cap.
  for (int k = 0; k < 70; ++k) dir.write("ondararec_export_cmds_" + std::to_string(k) + ".txt", "old");
  std::vector<SendCmd> cmds;
  for (int i = 0; i < 51; ++i) cmds.push_back({i / 1000.0, double(i), CmdTarget::overlay_cur, CmdParam::x});
  auto paths = write_command_files(cmds, dir.path());
  ASSERT_TRUE(paths.ok()) << paths.error();
  ASSERT_EQ(paths->size(), 2u);
  EXPECT_EQ((*paths)[1], dir / "ondararec_export_cmds_1.txt");
  for (int k = 2; k < 70; ++k) EXPECT_FALSE(std::filesystem::exists(dir / ("ondararec_export_cmds_" + std::to_string(k) + ".txt")));
  const std::string first = slurp((*paths)[0]), second = slurp((*paths)[1]);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 25);  // 26 lines, none after the last
  // Each line ends where the next value for its instance takes over, across files; the
  // last one never ends.
  EXPECT_EQ(first.substr(0, 30), "0.000-0.001 overlay@cur x 0;\n0");
  EXPECT_EQ(first.substr(first.size() - 30), "\n0.025-0.026 overlay@cur x 25;");
  EXPECT_EQ(second.substr(second.size() - 24), "\n0.050 overlay@cur x 50;");

  auto holo = write_holo_command_file({{0, 0.25, CmdTarget::lutyuv_ho, CmdParam::aa}}, dir.path());
  ASSERT_TRUE(holo.ok());
  EXPECT_EQ(slurp(*holo), "0.000 lutyuv@ho a val*0.250+0.5;");

  auto bad = write_command_files(cmds, dir / "missing" / "folder");
  EXPECT_FALSE(bad.ok());
}

TEST(SendCmdFiles, EachStreamGetsTheLinesOfItsOwnFilters) {
  const std::vector<SendCmd> sorted = {{0, 1, CmdTarget::overlay_cur, CmdParam::x},
                                       {0, 2, CmdTarget::crop_cur, CmdParam::x},
                                       {0, 3, CmdTarget::crop_r2, CmdParam::y},
                                       {0.5, 4, CmdTarget::lutyuv_ho, CmdParam::aa},
                                       {0.5, 5, CmdTarget::crop_ho, CmdParam::x},
                                       {1, 6, CmdTarget::crop_cur, CmdParam::y}};
  auto by = split_by_stream(sorted);
  auto values = [&](CmdStream s) {
    std::vector<double> v;
    for (const auto& c : by[size_t(s)]) v.push_back(c.value);
    return v;
  };
  EXPECT_EQ(values(CmdStream::video), (std::vector<double>{1}));
  EXPECT_EQ(values(CmdStream::cursor_sprite), (std::vector<double>{2, 6}));
  EXPECT_EQ(values(CmdStream::ripple_sprite), (std::vector<double>{3}));
  EXPECT_EQ(values(CmdStream::mask), (std::vector<double>{4, 5}));
  EXPECT_EQ(stream_prefix("ondararec_export_p2_", CmdStream::cursor_sprite), "ondararec_export_p2_cur_");
  EXPECT_EQ(stream_prefix("ondararec_export_", CmdStream::video), "ondararec_export_");
}
