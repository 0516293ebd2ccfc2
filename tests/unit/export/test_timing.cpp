#include <gtest/gtest.h>

#include "export/timing.h"

using exporter::ExportTiming;
using exporter::StyleIn;
using recording::TrackFileIn;

TEST(ExportTiming, FrameRates) {
  struct Case {
    uint32_t track;
    bool dbl;
    uint32_t source, output;
  };
  const Case cases[] = {{60, true, 60, 120}, {72, true, 72, 144}, {73, true, 73, 73}, {60, false, 60, 60},
                        {90, true, 90, 90},  {240, true, 240, 240}, {1, false, 1, 1}};
  for (const auto& c : cases) {
    bool asked = false;
    auto r = exporter::settle_frame_rates(c.track, c.dbl, [&] {
      asked = true;
      return std::optional<double>(25);
    });
    ASSERT_TRUE(r.ok()) << c.track;
    EXPECT_EQ(r->source_fps, c.source) << c.track;
    EXPECT_EQ(r->output_fps, c.output) << c.track;
    EXPECT_FALSE(asked) << c.track;  // a usable track rate needs no probe
  }
  // An unknown or unusable track rate takes the video's own (rounded into 1..240), or the
  // capture's default when that is unknown as well; a rate that doubled in 32 bits would
  // have wrapped to a small number.
  struct Odd {
    uint32_t track;
    std::optional<double> video;
    bool dbl;
    uint32_t source, output;
  };
  const Odd odd[] = {{0, 60, false, 60, 60},          {0, 30000.0 / 1001, true, 30, 60}, {241, 50, false, 50, 50},
                     {4294967295u, 24, true, 24, 48}, {2147483648u, 24, true, 24, 48},    {0, std::nullopt, false, 30, 30},
                     {0, 0.0, true, 30, 60},          {0, 1000, false, 240, 240},        {0, 0.7, false, 1, 1}};
  for (const auto& c : odd) {
    auto r = exporter::settle_frame_rates(c.track, c.dbl, [&] { return c.video; });
    ASSERT_TRUE(r.ok()) << c.track;
    EXPECT_EQ(r->track_fps, c.source) << c.track;
    EXPECT_EQ(r->source_fps, c.source) << c.track;
    EXPECT_EQ(r->output_fps, c.output) << c.track;
  }
  EXPECT_EQ(exporter::parse_ffprobe_rate("avg_frame_rate=30000/1001\nr_frame_rate=30/1\n").value_or(0), 30000.0 / 1001);
  EXPECT_EQ(exporter::parse_ffprobe_rate("r_frame_rate=60/1\navg_frame_rate=0/0\n").value_or(0), 60.0);
  EXPECT_FALSE(exporter::parse_ffprobe_rate("avg_frame_rate=0/0\nr_frame_rate=N/A\n"));
  EXPECT_FALSE(exporter::parse_ffprobe_rate(""));
}

TEST(ExportTiming, DurationChain) {
  TrackFileIn t;
  int probes = 0;
  auto ffprobe = [&](std::optional<double> v) {
    return [&probes, v]() {
      ++probes;
      return v;
    };
  };
  EXPECT_DOUBLE_EQ(*exporter::choose_duration(4.5, ffprobe(9.0), t), 4.5);
  EXPECT_EQ(probes, 0);  // ffprobe only when the header gives nothing
  EXPECT_DOUBLE_EQ(*exporter::choose_duration(0.0, ffprobe(9.0), t), 9.0);
  EXPECT_EQ(probes, 1);
  t.duration_ms = 2500;
  t.samples = {{100, 0, 0}, {3700, 1, 1}};
  EXPECT_DOUBLE_EQ(*exporter::choose_duration(std::nullopt, ffprobe(-1.0), t), 2.5);
  t.duration_ms = 0;
  EXPECT_DOUBLE_EQ(*exporter::choose_duration(std::nullopt, ffprobe(std::nullopt), t), 3.7);
  t.samples.clear();
  auto none = exporter::choose_duration(std::nullopt, ffprobe(std::nullopt), t);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Não consegui determinar a duração do vídeo.");
  EXPECT_DOUBLE_EQ(*exporter::choose_duration(200000.0, nullptr, t), 172800.0);
  // The video stream's own length bounds whatever the headers claim; it never lengthens them.
  EXPECT_DOUBLE_EQ(*exporter::choose_duration(std::nullopt, ffprobe(172800.0), t, 3.0), 3.0);
  EXPECT_DOUBLE_EQ(*exporter::choose_duration(3.023, nullptr, t, 3.0), 3.0);
  EXPECT_DOUBLE_EQ(*exporter::choose_duration(2.5, nullptr, t, 3.0), 2.5);
  EXPECT_DOUBLE_EQ(*exporter::choose_duration(2.5, nullptr, t, 0.0), 2.5);

  EXPECT_EQ(exporter::parse_ffprobe_duration(" 12.5\r\n"), 12.5);
  EXPECT_EQ(exporter::parse_ffprobe_duration("+3"), 3.0);
  EXPECT_FALSE(exporter::parse_ffprobe_duration("N/A").has_value());
  EXPECT_FALSE(exporter::parse_ffprobe_duration("").has_value());
  EXPECT_FALSE(exporter::parse_ffprobe_duration("12.5s").has_value());
}

TEST(ExportTiming, FfprobeShowsVideo) {
  const std::pair<const char*, bool> cases[] = {
      {"codec_type=video\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n", true},
      {"codec_type=video\r\nformat_name=matroska,webm\r\n", true},
      {"codec_type=video\nformat_name=gif\n", true},  // an animation is a video
      {"codec_type=video\nformat_name=png_pipe\n", false},
      {"codec_type=video\nformat_name=image2\n", false},
      {"format_name=mov,mp4,m4a,3gp,3g2,mj2\n", false},  // sound only
      {"", false},                                        // ffprobe could not read it
  };
  for (auto [out, want] : cases) EXPECT_EQ(exporter::ffprobe_shows_video(out), want) << out;
}

TEST(ExportTiming, TrimAndSegments) {
  const exporter::FrameRates rates{60, 60, 60};
  TrackFileIn track;  // no track file: the empty track
  StyleIn style;
  struct Case {
    std::optional<uint32_t> in, out;
    double want_in, want_out;
  };
  // Only the trim is asked for: kept when at least 0.2 s and not the whole video.
  const Case cases[] = {
      {1000, 3000, 1, 3},     {1000, std::nullopt, 1, 10}, {std::nullopt, 9800, 0, 9.8}, {3000, 3100, 0, 10},
      {5000, 4000, 0, 10},    {20000, 30000, 0, 10},       {0, 10000, 0, 10},
  };
  for (const auto& c : cases) {
    style.trim_in_ms = c.in;
    style.trim_out_ms = c.out;
    style.zooms = std::vector<recording::TrackZoom>{{0, 1, 0, 0}};  // something to export
    auto t = exporter::settle_timing(rates, 10.0, track, style);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_DOUBLE_EQ(t->trim_in, c.want_in);
    EXPECT_DOUBLE_EQ(t->trim_out, c.want_out);
    EXPECT_DOUBLE_EQ(t->export_len, c.want_out - c.want_in);
  }

  // Nothing to draw, mark or cut.
  style = StyleIn{};
  auto none = exporter::settle_timing(rates, 10.0, track, style);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Não há trilha do cursor nem marcadores de zoom para exportar.");
  style.trim_in_ms = 1000;
  EXPECT_TRUE(exporter::settle_timing(rates, 10.0, track, style).ok());

  // A present empty list replaces the track's; spotlight segments alone never refuse,
  // even when none reaches the output.
  track.zooms = {{1000, 2000, 5, 5}};
  track.start_offset_ms = 400;
  style = StyleIn{};
  style.trim_in_ms = 2000;
  auto t = exporter::settle_timing(rates, 10.0, track, style);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->zooms.size(), 1u);
  EXPECT_DOUBLE_EQ(t->base_ms, 2400);
  style.zooms = std::vector<recording::TrackZoom>{};
  style.trim_in_ms.reset();
  style.holos = std::vector<recording::TrackHolo>{{0, 850}};
  track.start_offset_ms = 1000;
  t = exporter::settle_timing(rates, 10.0, track, style);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_TRUE(t->zooms.empty());
  EXPECT_FALSE(t->spotlight_on);
  style.holos = std::vector<recording::TrackHolo>{{2000, 5000}};
  EXPECT_TRUE(exporter::settle_timing(rates, 10.0, track, style)->spotlight_on);

  // The recorded cursor of a native take is never drawn over.
  track.samples = {{0, 1, 1}};
  track.native = true;
  EXPECT_FALSE(exporter::settle_timing(rates, 10.0, track, style)->cursor_drawn);
  track.native = false;
  EXPECT_TRUE(exporter::settle_timing(rates, 10.0, track, style)->cursor_drawn);
}

TEST(ExportTiming, FinalPath) {
  EXPECT_EQ(exporter::final_export_path("/v/a.mp4"), "/v/a (editado).mp4");
  EXPECT_EQ(exporter::final_export_path("a.MP4"), "a.MP4 (editado).mp4");
  EXPECT_EQ(exporter::final_export_path(".mp4"), " (editado).mp4");
  EXPECT_EQ(exporter::final_export_path("mp4"), "mp4 (editado).mp4");
}
