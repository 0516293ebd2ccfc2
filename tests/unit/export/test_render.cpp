#include <gtest/gtest.h>

#include <cmath>

#include "core/files.h"
#include "export/holo.h"
#include "export/part_memory.h"
#include "export/render.h"
#include "support/temp_tree.h"

using namespace exporter;

namespace {
std::vector<std::string> lines_of(const std::vector<SendCmd>& cmds) {
  std::vector<std::string> out;
  for (const auto& c : cmds) out.push_back(format_cmd(c));
  return out;
}
}  // namespace

TEST(ExportParts, Plan) {
  struct Case {
    double len, part;
    size_t at_once;
    std::vector<std::pair<double, double>> want;
  };
  const Case cases[] = {
      {5, 20, 1, {{0, 5}}},
      {39.9, 20, 1, {{0, 20}, {20, 19.9}}},
      {65.5, 20, 1, {{0, 17}, {17, 16}, {33, 16}, {49, 16.5}}},
      {0.2, 1, 4, {{0, 0.2}}},
      {3, 1, 1, {{0, 1}, {1, 1}, {2, 1}}},
      // Raised to fill four slots, down to parts of two seconds.
      {10, 20, 4, {{0, 3}, {3, 3}, {6, 2}, {8, 2}}},
      {30.5, 20, 4, {{0, 8}, {8, 8}, {16, 7}, {23, 7.5}}},
      {5, 20, 4, {{0, 3}, {3, 2}}},
      {3.9, 20, 4, {{0, 3.9}}},
      {180, 20, 4, {{0, 15}, {15, 15}, {30, 15}, {45, 15}, {60, 15}, {75, 15},
                    {90, 15}, {105, 15}, {120, 15}, {135, 15}, {150, 15}, {165, 15}}},
  };
  for (const auto& c : cases) {
    auto parts = plan_parts(c.len, c.part, c.at_once);
    ASSERT_EQ(parts.size(), c.want.size()) << c.len;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_DOUBLE_EQ(parts[i].start, c.want[i].first) << c.len;
      EXPECT_DOUBLE_EQ(parts[i].len, c.want[i].second) << c.len;
    }
  }
}

TEST(ExportParts, ThePartCountIsBounded) {
  // Two days in 20-second parts would be 8640 ffmpeg runs: the parts lengthen instead,
  // and still cover the whole export end to end.
  for (const double len : {172800.0, 36000.5, 10240.0}) {
    auto parts = plan_parts(len, 20, 4);
    ASSERT_LE(parts.size(), 512u) << len;
    double at = 0;
    for (const auto& p : parts) {
      EXPECT_DOUBLE_EQ(p.start, at) << len;
      at += p.len;
    }
    EXPECT_DOUBLE_EQ(at, len);
  }
  EXPECT_EQ(plan_parts(10240, 20, 4).size(), 512u);  // up to here parts keep their length
}

TEST(ExportParts, CoresAreSharedWithinFreeMemory) {
  const uint64_t part = part_memory_bytes(1920, 1080);
  struct Case {
    unsigned cores;
    std::optional<uint64_t> free;
    size_t at_once;
    std::optional<uint32_t> threads;
  };
  const Case cases[] = {
      {8, std::nullopt, 4, 2u},
      {8, 64 * part, 4, 2u},
      {8, 4 * part, 2, 4u},  // half the free memory at most
      {8, part, 1, std::nullopt},
      {1, std::nullopt, 1, std::nullopt},
      {6, std::nullopt, 3, 2u},
  };
  for (const auto& c : cases) {
    auto s = share_cores(c.cores, c.free, 1920, 1080);
    EXPECT_EQ(s.at_once, c.at_once) << c.cores;
    EXPECT_EQ(s.encoder_threads, c.threads) << c.cores;
  }
}

TEST(ExportParts, EachPartStartsFromTheValuesItInherits) {
  std::vector<SendCmd> cmds = {
      {0.0, 5, CmdTarget::overlay_cur, CmdParam::x},   {0.2, -40, CmdTarget::crop_ho, CmdParam::x},
      {0.5, 112, CmdTarget::crop_cur, CmdParam::x},    {1.0, 6, CmdTarget::overlay_cur, CmdParam::x},
      {1.0, 0.5, CmdTarget::lutyuv_ho, CmdParam::aa}, {2.5, 9, CmdTarget::overlay_g0, CmdParam::x},
      {2.5, 7, CmdTarget::overlay_cur, CmdParam::x},
  };
  PartSendCmds parts(cmds);
  EXPECT_EQ(lines_of(parts.next(0, 2, true)),
            (std::vector<std::string>{"0.000 overlay@cur x 5;", "0.200 crop@ho x -40;", "0.500 crop@cur x 112;",
                                      "1.000 overlay@cur x 6;", "1.000 lutyuv@ho a val*0.500+0.5;"}));
  // Without the spotlight in this part, its lines are left out, carried ones included.
  EXPECT_EQ(lines_of(parts.next(2, INFINITY, false)),
            (std::vector<std::string>{"0.000 crop@cur x 112;", "0.000 overlay@cur x 6;", "0.500 overlay@g0 x 9;",
                                      "0.500 overlay@cur x 7;"}));
}

TEST(ExportParts, Timing) {
  ExportTiming whole;
  whole.trim_in = 1.5;
  whole.base_ms = 1700;
  whole.export_len = 65;
  whole.holos = {{1000, 3000}, {30000, 45000}, {70000, 80000}};
  auto t = part_timing(whole, {20, 20});
  EXPECT_DOUBLE_EQ(t.trim_in, 21.5);
  EXPECT_DOUBLE_EQ(t.base_ms, 21700);
  EXPECT_DOUBLE_EQ(t.export_len, 20);
  // Segments that start after the part are left out of its enable expression; earlier
  // ones give no term of their own.
  ASSERT_EQ(t.holos.size(), 2u);
  EXPECT_EQ(t.holos[1].start, 30000u);
}

// What sendcmd holds for a part's commands depends on the part, never on the take's
// length: a cursor that sweeps every frame, clicks, ghosts and spotlights, cut into parts
// as an export on four cores cuts it, each part's files written as the export writes them.
TEST(ExportParts, EachPartsCommandFilesStaySmallAtEveryTakeLength) {
  for (const double len : {10.0, 60.0, 600.0}) {
    SCOPED_TRACE(len);
    const double dt = 1.0 / 60;
    const size_t frames = size_t(len * 60);
    CursorPath path(frames);
    for (size_t i = 0; i < frames; ++i)
      path[i] = {960 + 700 * std::sin(double(i) * dt * 1.3), 540 + 400 * std::cos(double(i) * dt * 0.7)};
    std::vector<recording::TrackClick> clicks;
    std::vector<recording::TrackHolo> holos;
    for (uint32_t ms = 700; ms < uint32_t(len * 1000); ms += 1500) clicks.push_back({ms, 500, 400, "left"});
    for (uint32_t ms = 2000; ms + 4000 < uint32_t(len * 1000); ms += 10000) holos.push_back({ms, ms + 3000});
    ExportTiming t;
    t.track_fps = t.source_fps = t.output_fps = 60;
    t.export_len = t.duration = t.trim_out = len;
    std::vector<SendCmd> cmds;
    cursor_commands(path, clicks, t, dt, cmds);
    ghost_commands(path, dt, cmds);
    write_holo_commands(holos, path, 0, dt, 1920, 1080, cmds);
    ripple_commands(clicks, t, cmds);
    sort_commands(cmds);

    testsupport::TempTree dir;
    const auto parts = plan_parts(len, 20, 4);
    PartSendCmds per_part(cmds);
    uint64_t worst = 0;
    size_t longest_file = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      const double end = k + 1 < parts.size() ? parts[k].start + parts[k].len : INFINITY;
      auto lines = split_by_stream(per_part.next(parts[k].start, end, true));
      uint64_t held = 0;
      for (size_t s = 0; s < kCmdStreams; ++s) {
        auto files = write_command_files(lines[s], dir.path(), "p" + std::to_string(k) + "_" + std::to_string(s) + "_");
        ASSERT_TRUE(files.ok()) << files.error();
        for (const auto& f : *files) {
          auto text = core::read_file(f);
          ASSERT_TRUE(text.ok());
          longest_file = std::max<size_t>(longest_file, size_t(std::count(text->begin(), text->end(), '\n')) + 1);
          held += sendcmd_parse_bytes(*text);
        }
      }
      worst = std::max(worst, held);
    }
    EXPECT_LE(longest_file, kLinesPerCommandFile);
    // About 11,000 lines in a 20-second part: some 40 MB, where files of up to 15,000
    // lines held 2 GB and more.
    EXPECT_LE(worst, uint64_t(64) << 20);
  }
}

TEST(ExportEncoder, PicturesBeyondHardwareLimitsGoToLibx264) {
  struct Case {
    const char* chosen;
    uint32_t w, h;
    const char* want;
  } cases[] = {
      {"h264_nvenc", 1920, 1080, "h264_nvenc"}, {"h264_nvenc", 4096, 2304, "h264_nvenc"},
      {"h264_qsv", 5120, 1440, "libx264"},      {"h264_amf", 7680, 4320, "libx264"},
      {"h264_nvenc", 1080, 4097, "libx264"},    {"h264_nvenc", 4096, 4096, "libx264"},  // 65,536 macroblocks
      {"libx264", 7680, 4320, "libx264"},       {"h264_qsv", 0, 0, "h264_qsv"},  // size unknown
  };
  for (const auto& c : cases) EXPECT_EQ(export_encoder(c.chosen, c.w, c.h), c.want) << c.chosen << " " << c.w << "x" << c.h;
}

TEST(ExportPlacement, ACopyIsNeverPlacedOverAnotherExportsCopy) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool before;                       // a copy stood there when the export began
    bool replaced_meanwhile;           // another export placed its copy meanwhile
    std::vector<const char*> numbered; // numbered names already taken
    const char* want;
  } cases[] = {
      {"first copy", false, false, {}, "t (editado).mp4"},
      {"a copy replaces the one it was started over", true, false, {}, "t (editado).mp4"},
      {"another export finished first", false, true, {}, "t (2) (editado).mp4"},
      {"another replaced the old copy first", true, true, {}, "t (2) (editado).mp4"},
      {"the next free number", false, true, {"t (2) (editado).mp4", "t (3) (editado).mp4"}, "t (4) (editado).mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempTree dir;
    const fs::path final_path = dir / "t (editado).mp4";
    if (c.before) dir.write("t (editado).mp4", "old copy");
    const FinalSeen seen = look_at_final(final_path);
    if (c.replaced_meanwhile) {
      dir.write("other.tmp", "the other export's copy, longer");
      fs::rename(dir / "other.tmp", final_path);
    }
    for (const char* n : c.numbered) dir.write(n, "taken");
    dir.write("mine.exporting.mp4", "this export's copy");
    auto placed = place_export(dir / "mine.exporting.mp4", final_path, seen);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(*placed, dir / c.want);
    EXPECT_EQ(*core::read_file(*placed), "this export's copy");
    if (c.replaced_meanwhile) {
      EXPECT_EQ(*core::read_file(final_path), "the other export's copy, longer");
    }
    for (const char* n : c.numbered) EXPECT_EQ(*core::read_file(dir / n), "taken");
    EXPECT_FALSE(fs::exists(dir / "mine.exporting.mp4"));
    EXPECT_FALSE(fs::exists(dir / "t (editado).mp4.placing"));
  }
}

TEST(ExportPlacement, AClaimLeftByAnEndedProgramIsTakenOver) {
  namespace fs = std::filesystem;
  testsupport::TempTree dir;
  const fs::path final_path = dir / "t (editado).mp4";
  const FinalSeen seen = look_at_final(final_path);
  dir.write("t (editado).mp4.placing", "");
  fs::last_write_time(dir / "t (editado).mp4.placing",
                      fs::file_time_type::clock::now() - kStalePlacingClaim - std::chrono::seconds(5));
  dir.write("mine.mp4", "copy");
  auto placed = place_export(dir / "mine.mp4", final_path, seen);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(*placed, final_path);
}

TEST(ExportParts, PartsStartWithinTheMemoryBudgetAsTheyAreMeasured) {
  const uint64_t MB = 1 << 20;
  // 1 GB at 1080p, scaled with the picture, never above half the free memory.
  EXPECT_EQ(export_memory_budget(1920, 1080, std::nullopt), kExportMemoryBudget);
  EXPECT_EQ(export_memory_budget(1280, 720, std::nullopt), kExportMemoryBudget);
  EXPECT_EQ(export_memory_budget(3840, 2160, std::nullopt), 4 * kExportMemoryBudget);
  EXPECT_EQ(export_memory_budget(1920, 1080, 1200 * MB), 600 * MB);

  PartAdmission a(1000 * MB, 500 * MB, 4);
  EXPECT_TRUE(a.may_start(0, 0));  // one part always may, whatever it costs
  EXPECT_TRUE(a.may_start(1, 500 * MB));
  EXPECT_FALSE(a.may_start(2, 1000 * MB));
  EXPECT_EQ(a.at_once(), 2u);
  // Until a part has rendered enough of its output its measure does not replace the
  // first guess (on a busy machine a part can take seconds to start at all).
  a.measured(200 * MB, 0.5, false);
  EXPECT_EQ(a.part_cost(), 500 * MB);
  a.measured(230 * MB, PartAdmission::kSettledAfter, false);
  EXPECT_EQ(a.part_cost(), 230 * MB);
  EXPECT_EQ(a.at_once(), 4u);
  EXPECT_TRUE(a.may_start(3, 3 * 230 * MB));
  EXPECT_FALSE(a.may_start(4, 4 * 230 * MB));  // never beyond the most at once
  // A part that grows past the others raises the cost for the parts still to start.
  a.measured(600 * MB, 3, false);
  EXPECT_EQ(a.at_once(), 1u);
  EXPECT_FALSE(a.may_start(1, 600 * MB));
}

TEST(ExportParts, PartsAreCutWhereZoomsBeginAndEnd) {
  // Zooms from 7.2 to 9.5 s and from 17 to 20.4 s of output time (base 1 s).
  const std::vector<recording::TrackZoom> zooms = {{8200, 10500, 0, 0}, {18000, 21400, 0, 0}, {90000, 95000, 0, 0}};
  EXPECT_EQ(zoom_cuts(zooms, 1000, 30), (std::vector<double>{7, 10, 17, 21}));
  auto parts = cut_parts_at({{0, 15}, {15, 15}}, zoom_cuts(zooms, 1000, 30));
  const std::vector<std::pair<double, double>> want = {{0, 7}, {7, 3}, {10, 5}, {15, 2}, {17, 4}, {21, 9}};
  ASSERT_EQ(parts.size(), want.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_DOUBLE_EQ(parts[i].start, want[i].first);
    EXPECT_DOUBLE_EQ(parts[i].len, want[i].second);
  }
  // A piece shorter than a second is not cut off.
  auto kept = cut_parts_at({{0, 15}, {15, 5.5}}, {14.5, 15, 20});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_DOUBLE_EQ(kept[1].len, 5.5);
}
