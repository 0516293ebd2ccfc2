// Exports of files that lie about themselves, and exports of two copies of the program
// at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "core/files.h"
#include "core/process.h"
#include "export/pipeline.h"
#include "export_fixture.h"
#include "support/temp_tree.h"

using namespace exporttest;
namespace fs = std::filesystem;

namespace {

recording::TrackFileOut cursor_track(uint32_t ms) {
  recording::TrackFileOut t;
  t.fps = 30;
  t.monitor = {0, 0, 0, 0, 320, 240};
  t.duration_ms = ms;
  t.samples = moving_cursor(ms, 20, 100, 100, 200);
  t.clicks = {{500, 60, 100, "left"}};
  return t;
}

// What an export left in the folder it was given: its last log only.
std::vector<std::string> left_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}
const std::vector<std::string> kOnlyTheLog = {"ondararec_export.log"};

// Overwrites 4 bytes of the movie header (version 0): its timescale at +12, its duration at +16.
void patch_mvhd(const fs::path& file, size_t field_at, uint32_t value) {
  std::string bytes = *core::read_file(file);
  const size_t at = bytes.find("mvhd");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes[at + 4], 0);
  for (int i = 0; i < 4; ++i) bytes[at + 4 + field_at + size_t(i)] = char((value >> (24 - 8 * i)) & 0xff);
  ASSERT_TRUE(core::write_file(file, bytes));
}

}  // namespace

TEST(ExportHostile, AHeaderClaimingHoursRendersOnlyWhatTheStreamHolds) {
  struct Case {
    const char* name;
    size_t field_at;
    uint32_t value;
    bool fragmented = false;  // as a capture writes it: empty sample tables, then fragments
  };
  // ffprobe reads 3000 s from the first and 49 days (capped to 48 h) from the second; the
  // fragmented take's header claims 40 hours, and one minute, in its own timescale of
  // milliseconds, which the probe takes as they are.
  const Case cases[] = {{"timescale 0", 12, 0},
                        {"duration all ones", 16, 0xFFFFFFFFu},
                        {"fragmented, 40 hours", 16, 144000000u, true},
                        {"fragmented, one minute", 16, 60000u, true},
                        {"fragmented, timescale 0", 12, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempTree dir;
    fs::create_directories(dir / "tmp");
    const fs::path take = dir / "take.mp4";
    if (c.fragmented) {
      const fs::path plain = dir / "plain.mp4";
      ASSERT_TRUE(make_take(plain, TakeShape{320, 240, 30, 3, false}));
      ASSERT_TRUE(ffmpeg({"-i", core::path_utf8(plain), "-c", "copy", "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                          "-frag_duration", "200000", core::path_utf8(take)}));
      fs::remove(plain);
    } else {
      ASSERT_TRUE(make_take(take, TakeShape{320, 240, 30, 3}));
    }
    patch_mvhd(take, c.field_at, c.value);
    write_track(core::path_utf8(take), cursor_track(3000));

    RecordingHost host;
    auto r = exporter::run_export(&host.app(), core::path_utf8(take), {}, {dir / "tmp", 20});
    ASSERT_TRUE(r.ok()) << r.error();
    auto facts = probe_video(core::u8path(*r));
    EXPECT_EQ(facts.frames, 90);
    EXPECT_NEAR(facts.duration, 3.0, 0.1);
    EXPECT_EQ(left_in(dir / "tmp"), kOnlyTheLog);
  }
}

TEST(ExportHostile, AFileWithoutVideoIsRefusedBeforeAnyPart) {
  testsupport::TempTree dir;
  fs::create_directories(dir / "tmp");
  struct Case {
    const char* name;
    std::vector<std::string> make;  // ffmpeg's arguments, the output last
  };
  const Case cases[] = {
      {"picture.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", "-f", "image2", "-c:v", "png"}},
      {"sound.mp4", {"-f", "lavfi", "-i", "sine=d=3", "-c:a", "aac"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.make;
    args.push_back(core::path_utf8(dir / c.name));
    ASSERT_TRUE(ffmpeg(args));
    write_track(core::path_utf8(dir / c.name), cursor_track(3000));
    RecordingHost host;
    auto r = exporter::run_export(&host.app(), core::path_utf8(dir / c.name), {}, {dir / "tmp", 20});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), exporter::kNoVideoText);
    EXPECT_TRUE(host.progress().empty());
    EXPECT_TRUE(left_in(dir / "tmp").empty());
  }
  EXPECT_FALSE(fs::exists(dir / "picture (editado).mp4"));
}

namespace {

// A copy of the program (the command driver) that exports one take, started at once.
struct Program {
  std::unique_ptr<core::Child> child;
  std::shared_ptr<core::PipeReader> out;
};
// An ffmpeg on PATH that holds each program's first encode until `copies` programs have
// reached theirs, so that their exports surely overlap on a loaded machine (60 s at most).
fs::path gated_ffmpeg(const fs::path& dir, int copies) {
  const fs::path bin = dir / "gate-bin";
  fs::create_directories(bin / "in");
  const std::string script = "#!/bin/sh\n"
                             "gate='" + core::path_utf8(bin / "in") + "'\n"
                             "for a in \"$@\"; do case $a in -filter_complex*|*.exporting.mp4)\n"
                             "  : > \"$gate/$PPID\"; n=0\n"
                             "  while [ $(ls \"$gate\" | wc -l) -lt " + std::to_string(copies) +
                             " ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; break;;\n"
                             "esac; done\n"
                             "exec /usr/bin/ffmpeg \"$@\"\n";
  std::ofstream(bin / "ffmpeg") << script;
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  return bin;
}

Program start_export(const fs::path& dir, const fs::path& video, const std::string& tag,
                     const fs::path& bin = {}) {
  const fs::path input = dir / (tag + ".jsonl");
  std::ofstream(input) << core::json::dump(core::json::Json{
                              {"cmd", "export_video"},
                              {"args", {{"videoPath", core::path_utf8(video)}, {"style", core::json::Json::object()}}}})
                       << "\n";
  core::SpawnOptions o;
  o.program = "/usr/bin/env";
  o.args = {"TMPDIR=" + core::path_utf8(dir / "tmp"), ONDARA_INVOKE};
  if (!bin.empty()) {
    const char* path = std::getenv("PATH");
    o.args.insert(o.args.begin(), "PATH=" + core::path_utf8(bin) + ":" + (path ? path : "/usr/bin:/bin"));
  }
  o.in = core::Stdio::truncate(input);
  o.out = core::Stdio::pipe();
  auto child = core::spawn(o);
  EXPECT_TRUE(child) << child.error();
  Program p;
  if (!child) return p;
  p.child = std::move(*child);
  p.out = p.child->take_stdout();
  return p;
}
// The command's answer line, the events left out.
std::string answer_of(Program& p) {
  if (!p.child || !p.out) return "";
  auto text = p.out->read_all();
  EXPECT_TRUE(p.child->wait());
  std::string answer;
  std::istringstream lines(text ? *text : std::string());
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("{\"event\"", 0) != 0) answer = line;
  return answer;
}

}  // namespace

TEST(ExportHostile, TwoProgramsExportAtOnceWithOneTemporaryFolder) {
  testsupport::TempTree dir;
  fs::create_directories(dir / "tmp");
  struct Take {
    std::string name;
    double seconds = 0;
    Program program;
  };
  std::vector<Take> takes(2);
  takes[0].name = "a", takes[0].seconds = 14.5;
  takes[1].name = "b", takes[1].seconds = 7;
  for (auto& t : takes) {
    const fs::path video = dir / (t.name + ".mp4");
    ASSERT_TRUE(make_take(video, TakeShape{320, 240, 30, t.seconds, true, "testsrc2"}));
    write_track(core::path_utf8(video), cursor_track(uint32_t(t.seconds * 1000)));
    t.program = start_export(dir.path(), video, t.name);
  }
  for (auto& t : takes) {
    SCOPED_TRACE(t.name);
    const std::string answer = answer_of(t.program);
    EXPECT_EQ(answer.rfind("{\"ok\"", 0), 0u) << answer;
    auto facts = probe_video(dir / (t.name + " (editado).mp4"));
    EXPECT_EQ(facts.frames, int64_t(t.seconds * 30));
    EXPECT_NEAR(facts.duration, t.seconds, 0.1);
  }
  EXPECT_EQ(left_in(dir / "tmp"), kOnlyTheLog);
}

// Six copies of the program export one take at once: each finished copy gets a name of
// its own, none is written over, and each answer names the file it made.
TEST(ExportHostile, SixProgramsExportingOneTakeEachKeepTheirCopy) {
  testsupport::TempTree dir;
  fs::create_directories(dir / "tmp");
  const fs::path video = dir / "t.mp4";
  ASSERT_TRUE(make_take(video, TakeShape{320, 240, 30, 4, true, "testsrc2"}));
  write_track(core::path_utf8(video), cursor_track(4000));
  dir.write("t (editado).mp4", "an earlier copy");
  std::vector<Program> programs;
  const fs::path bin = gated_ffmpeg(dir.path(), 6);
  for (int i = 0; i < 6; ++i) programs.push_back(start_export(dir.path(), video, "p" + std::to_string(i), bin));
  std::set<std::string> made;
  for (auto& p : programs) {
    const std::string answer = answer_of(p);
    auto j = core::json::parse(answer);
    ASSERT_TRUE(j.ok() && j->contains("ok")) << answer;
    made.insert((*j)["ok"].get<std::string>());
  }
  ASSERT_EQ(made.size(), 6u);
  for (const auto& path : made) {
    SCOPED_TRACE(path);
    auto facts = probe_video(core::u8path(path));
    EXPECT_EQ(facts.frames, 120);
  }
  EXPECT_TRUE(made.count(core::path_utf8(dir / "t (editado).mp4")));  // the earlier copy was replaced once
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".exporting."), std::string::npos) << name;
    EXPECT_EQ(name.find(".placing"), std::string::npos) << name;
  }
}

// A hardware encoder that cannot encode here (no such device on this machine) is
// replaced by libx264, in one run and in parts alike.
TEST(ExportHostile, AHardwareEncoderThatFailsFallsBackToLibx264) {
  for (const double part_s : {20.0, 1.0}) {
    SCOPED_TRACE(part_s);
    testsupport::TempTree dir;
    fs::create_directories(dir / "tmp");
    const fs::path video = dir / "t.mp4";
    ASSERT_TRUE(make_take(video, TakeShape{320, 240, 30, 3, true, "testsrc2"}));
    write_track(core::path_utf8(video), cursor_track(3000));
    RecordingHost host;
    exporter::ExportOptions o{dir / "tmp", part_s};
    o.encoder = "h264_nvenc";
    auto r = exporter::run_export(&host.app(), core::path_utf8(video), {}, o);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(probe_video(core::u8path(*r)).frames, 90);
  }
}
