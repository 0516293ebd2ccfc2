/*
 * Checks the pieces around an ffmpeg run: the arguments that go in, the progress lines read back
 * from the pipe, the percentages and events made from them, and the message picked from the error
 * output when a run fails.
 */
#include <gtest/gtest.h>

#include "export/ffmpeg_run.h"
#include "host/headless.h"

using namespace exporter;

TEST(ExportFfmpegRun, ProgressLines) {
  struct Case {
    const char* line;
    std::optional<int64_t> value;
  };
  // The key must open the line. Blanks and a carriage return around the number are dropped, but
  // other text after the digits voids the whole value: "12x" is not 12.
  const Case cases[] = {{"out_time_us=1500000", 1500000}, {"out_time_us= -20 \r", -20}, {"out_time_us=+7", 7},
                        {"out_time_us=N/A", std::nullopt}, {"out_time_us=", std::nullopt},
                        {"out_time_us=12x", std::nullopt}, {"out_time_ms=1500000", std::nullopt},
                        {" out_time_us=1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_progress_line(c.line), c.value) << c.line;
  EXPECT_EQ(progress_percent(-1, 10), 0u);
  EXPECT_EQ(progress_percent(0.05, 10), 1u);  // 0.5 rounds away from zero
  EXPECT_EQ(progress_percent(5, 10), 50u);
  // 30 of 10 would be 300 percent; results are held within 0 to 100.
  EXPECT_EQ(progress_percent(30, 10), 100u);
}

TEST(ExportFfmpegRun, ProgressEventsOnChangeOnly) {
  std::vector<uint32_t> seen;
  host::HeadlessApp app([&](const std::string&, const core::json::Json& p) { seen.push_back(p.get<uint32_t>()); },
                        [](int) {});
  ProgressEvents ev(&app);
  // Only a repeat of the value just reported is dropped: the first 0 counts as a change, and the
  // fall from 2 to 1 is passed on.
  for (uint32_t p : {0u, 0u, 1u, 1u, 2u, 1u}) ev.report(p);
  app.drain();
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 1}));
  // Over several runs one percent only rises, held below 100 until the end.
  seen.clear();
  ProgressEvents parts(&app);
  parts.set_monotonic(true);
  parts.set_cap(99);
  // 10 passes, 100 is cut to the cap of 99, and 40 is dropped because it lies below 99. The final
  // 100 gets through only because the cap is raised first.
  for (uint32_t p : {10u, 100u, 40u}) parts.report(p);
  parts.set_cap(100);
  parts.report(100);
  app.drain();
  EXPECT_EQ(seen, (std::vector<uint32_t>{10, 99, 100}));
}

TEST(ExportFfmpegRun, FailureText) {
  // The last line with "error" in any letter case wins, even with other lines after it. Its line
  // ending goes but its trailing blank stays; ffmpeg_failure_text trims both sides.
  EXPECT_EQ(last_error_line("a\nAn ERROR here\r\nthen Error again \nlast line"), "then Error again ");
  EXPECT_EQ(last_error_line("no such line\n"), std::nullopt);
  EXPECT_EQ(last_error_line("error"), "error");
  EXPECT_EQ(ffmpeg_failure_text("x\n  Error while decoding  \r\nok\n"), "Falha na exportação: Error while decoding");
  EXPECT_EQ(ffmpeg_failure_text(""), "Falha na exportação: erro desconhecido no ffmpeg");
}

TEST(ExportFfmpegRun, DrainsThePipeAfterABadLine) {
  struct Chunks : core::PipeReader {
    std::vector<std::string> chunks;
    size_t reads = 0;
    core::Result<size_t> read(char* buf, size_t n) override {
      if (reads >= chunks.size()) return size_t(0);
      const std::string& c = chunks[reads++];
      // What does not fit in buf is lost, since the next call moves on to the next chunk; chunks
      // must stay shorter than the caller's buffer.
      size_t k = std::min(n, c.size());
      std::copy(c.begin(), c.begin() + long(k), buf);
      return k;
    }
  } pipe;
  // The second line is split across two chunks and must be joined again. The bytes FF FE are not
  // UTF-8 and end the delivery of lines, yet the three later chunks must still be read: a writer
  // blocks once its pipe is full.
  pipe.chunks = {"out_time_us=1\nout_ti", "me_us=2\n\xff\xfe\n", "out_time_us=3\n", "more\n", "still more\n"};
  std::vector<std::string> lines;
  drain_progress(pipe, [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"out_time_us=1", "out_time_us=2"}));
  EXPECT_EQ(pipe.reads, pipe.chunks.size());  // read to the end all the same
}

TEST(ExportFfmpegRun, OutputArguments) {
  OutputArgs o;
  o.graph = "G";
  o.label = "cur";
  o.encoder = "libx264";
  o.quality = {"-preset", "veryfast", "-crf", "23"};
  o.length = "12.346";
  o.forced_fps = 60;
  o.output = "/v/a (editado).mp4.exporting.mp4";
  // The "?" in "0:a?" lets a source without audio through. At 60 fps, "-g 120" allows at most two
  // seconds between key frames.
  EXPECT_EQ(export_output_args(o),
            (std::vector<std::string>{"-filter_complex", "G", "-map", "[cur]", "-map", "0:a?", "-c:v", "libx264",
                                      "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-t", "12.346",
                                      "-fps_mode", "cfr", "-r", "60", "-g", "120", "-movflags", "+faststart",
                                      "-progress", "pipe:1", "-nostats", "/v/a (editado).mp4.exporting.mp4"}));
  // Without a forced rate, -fps_mode, -r and -g all disappear together.
  o.forced_fps.reset();
  o.with_audio = o.faststart = false;
  EXPECT_EQ(export_output_args(o),
            (std::vector<std::string>{"-filter_complex", "G", "-map", "[cur]", "-c:v", "libx264", "-preset", "veryfast",
                                      "-crf", "23", "-pix_fmt", "yuv420p", "-t", "12.346", "-progress", "pipe:1",
                                      "-nostats", "/v/a (editado).mp4.exporting.mp4"}));
  // A part beside others: the encoder's share of the cores, the graph on one thread.
  o.threads = 2;
  // The rate, audio and faststart are still off from the step before, so the two thread options
  // are the only difference from the previous list.
  EXPECT_EQ(export_output_args(o),
            (std::vector<std::string>{"-filter_complex_threads", "1", "-filter_complex", "G", "-map", "[cur]", "-c:v",
                                      "libx264", "-preset", "veryfast", "-crf", "23", "-threads", "2", "-pix_fmt",
                                      "yuv420p", "-t", "12.346", "-progress", "pipe:1", "-nostats",
                                      "/v/a (editado).mp4.exporting.mp4"}));
}
