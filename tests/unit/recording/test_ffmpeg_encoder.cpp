/*
 * Covers locating the ffmpeg program, picking an H.264 encoder with its arguments, and deciding
 * from ffmpeg's printed lists whether a capture can be served. The choices are driven by temporary
 * folders, a recording probe callback and fixed listing texts, so they need no installed ffmpeg;
 * the last test alone asks for the lists of the machine it runs on. The listing texts pass through
 * the two parsers into `FfmpegLists`, which `check_capture_needs` compares with what
 * `ddagrab_needs` asks for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "recording/asked_once.h"
#include "recording/ffmpeg_encoder.h"
#include "recording/ffmpeg_features.h"
#include "support/temp_tree.h"

using namespace recording;
namespace fs = std::filesystem;

TEST(FfmpegProgram, BundledBesideTheExecutableOrTheSearchPath) {
  testsupport::TempTree dir;
  // The executable itself is not created: the lookup needs just its folder, in which the second
  // argument names the file to find.
  const fs::path exe = dir / "bin" / "ondararec.exe";
  EXPECT_EQ(resolve_ffmpeg_path(exe, "ffmpeg.exe"), fs::path("ffmpeg"));  // nothing there
  dir.write("bin/ffmpeg.exe", "");
  EXPECT_EQ(resolve_ffmpeg_path(exe, "ffmpeg.exe"), dir / "bin" / "ffmpeg.exe");
  // Existence alone is not enough. A directory with the program's name must still give the bare
  // "ffmpeg", which leaves the finding to the search path.
  fs::create_directories(dir / "other" / "ffmpeg.exe");
  EXPECT_EQ(resolve_ffmpeg_path(dir / "other" / "x.exe", "ffmpeg.exe"), fs::path("ffmpeg"));  // a folder
  EXPECT_EQ(resolve_ffmpeg_path(std::nullopt, "ffmpeg.exe"), fs::path("ffmpeg"));
  // A bare file name has an empty parent path, so there is no folder to look in and the answer
  // falls back as for nullopt.
  EXPECT_EQ(resolve_ffmpeg_path(fs::path("x.exe"), "ffmpeg.exe"), fs::path("ffmpeg"));
}

// A start reads the answer without waiting while another thread still asks ffmpeg; the
// question is asked once however many want it.
TEST(FfmpegProgram, AQuestionBeingAskedIsNotWaitedOnByWhoOnlyReadsItsAnswer) {
  // Holds the question open: the callable blocks on this future until `set_value`, which gives the
  // test a stretch where the answer is asked for but not there.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> asked{0};
  AskedOnce<std::string> q([&] {
    // Counted before blocking, so the loop below can tell that the question is really running.
    ++asked;
    released.wait();
    return std::string("h264_qsv");
  });
  EXPECT_EQ(q.answered(), nullptr);
  auto asker = std::async(std::launch::async, [&] { return q.get(); });
  auto second = std::async(std::launch::async, [&] { return q.get(); });
  while (asked.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Keep this an EXPECT. A fatal assertion would return here and destroy the two async futures,
  // whose destructors wait for their threads, while those still wait for `release`: the test would
  // hang.
  EXPECT_EQ(q.answered(), nullptr);  // asked, not yet answered: no wait
  release.set_value();
  EXPECT_EQ(asker.get(), "h264_qsv");
  EXPECT_EQ(second.get(), "h264_qsv");
  ASSERT_NE(q.answered(), nullptr);
  EXPECT_EQ(*q.answered(), "h264_qsv");
  EXPECT_EQ(asked.load(), 1);
}

TEST(FfmpegProgram, EncoderChoiceOrder) {
  std::vector<std::string> asked;
  // Builds a probe that accepts one encoder name and notes each name it is asked about, so both
  // the choice and the order of asking can be compared.
  auto probe_ok = [&](const char* good) {
    return [&asked, good](const std::string& e) {
      asked.push_back(e);
      return e == good;
    };
  };
  EXPECT_EQ(choose_h264_encoder(probe_ok("h264_qsv")), "h264_qsv");
  // The asking stops at the first success: h264_nvenc is refused, h264_qsv accepted, and h264_amf
  // is not tried.
  EXPECT_EQ(asked, (std::vector<std::string>{"h264_nvenc", "h264_qsv"}));
  asked.clear();
  // "none" matches no encoder, so all three hardware ones are refused and the software one is the
  // fallback.
  EXPECT_EQ(choose_h264_encoder(probe_ok("none")), "libx264");
  EXPECT_EQ(asked, (std::vector<std::string>{"h264_nvenc", "h264_qsv", "h264_amf"}));  // libx264 untested

  // The probe encodes one generated black frame into the null output, so it reads no input file
  // and leaves none behind; only the encoder name varies.
  EXPECT_EQ(probe_encoder_args("h264_amf"),
            (std::vector<std::string>{"-hide_banner", "-f", "lavfi", "-i", "color=black:s=256x256:r=30", "-frames:v",
                                      "1", "-c:v", "h264_amf", "-f", "null", "-"}));
}

TEST(FfmpegProgram, QualityArguments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(encoder_quality_args("h264_nvenc"), (V{"-preset", "p5", "-cq", "23"}));
  EXPECT_EQ(encoder_quality_args("h264_qsv"), (V{"-global_quality", "23"}));
  EXPECT_EQ(encoder_quality_args("h264_amf"), (V{"-rc", "cqp", "-qp_i", "23", "-qp_p", "23", "-qp_b", "23"}));
  EXPECT_EQ(encoder_quality_args("libx264"), (V{"-preset", "veryfast", "-crf", "23"}));
  // Names are compared case-sensitively, and an unknown one gets the libx264 arguments.
  EXPECT_EQ(encoder_quality_args("H264_NVENC"), (V{"-preset", "veryfast", "-crf", "23"}));
}

// ---- what the ffmpeg can do -------------------------------------------------------------

namespace {

// As a recent Windows build of ffmpeg prints them (CRLF line ends, one line a filter).
const char* kWindowsFilters =
    "Filters:\r\n"
    "  T.. = Timeline support\r\n"
    "  .S. = Slice threading\r\n"
    "  ..C = Command support\r\n"
    "  A = Audio input/output\r\n"
    "  V = Video input/output\r\n"
    "  N = Dynamic number and/or type of input/output\r\n"
    "  | = Source or sink filter\r\n"
    " ... abench            A->A       Benchmark part of a filtergraph.\r\n"
    " TSC colorchannelmixer V->V       Adjust colors by mixing color channels.\r\n"
    " ... format            V->V       Convert the input video to one of the specified pixel formats.\r\n"
    " ... hwdownload        V->V       Download a hardware frame to a normal frame\r\n"
    " ... ddagrab           |->V       Grab Windows Desktop images using Desktop Duplication API\r\n"
    " ... gfxcapture        |->V       Capture graphics from a window or monitor via Windows.Graphics.Capture\r\n"
    " ..C amix              N->A       Audio mixing.\r\n";
// Lines end in a bare LF here and in CRLF above, so the same parser is held to both.
const char* kOldFilters =  // an older ffmpeg: no gfxcapture yet
    "Filters:\n"
    "  T.. = Timeline support\n"
    "  | = Source or sink filter\n"
    " ... format            V->V       Convert the input video to one of the specified pixel formats.\n"
    " ... hwdownload        V->V       Download a hardware frame to a normal frame\n"
    " ... ddagrab           |->V       Grab Windows Desktop images using Desktop Duplication API\n";
// The legend lines begin with flag columns just like the entries, so a parser must not take their
// "=" for an encoder name.
const char* kEncoders =
    "Encoders:\n"
    " V..... = Video\n"
    " A..... = Audio\n"
    " S..... = Subtitle\n"
    " .F.... = Frame-level multithreading\n"
    " ..S... = Slice-level multithreading\n"
    " ...X.. = Codec is experimental\n"
    " ....B. = Supports draw_horiz_band\n"
    " .....D = Supports direct rendering method 1\n"
    " ------\n"
    " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)\n"
    " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
    " A....D aac                  AAC (Advanced Audio Coding)\n";

}  // namespace

TEST(FfmpegFeatures, ListsAreReadFromFfmpegsOwnOutput) {
  auto f = parse_filter_list(kWindowsFilters);
  ASSERT_TRUE(f);
  // The whole set is compared, so a legend line slipping in would fail. Sources (`|->V`) and
  // filters with a dynamic number of inputs (`N->A`) count like the others.
  EXPECT_EQ(*f, (std::set<std::string>{"abench", "colorchannelmixer", "format", "hwdownload", "ddagrab",
                                       "gfxcapture", "amix"}));
  auto e = parse_encoder_list(kEncoders);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (std::set<std::string>{"libx264", "h264_nvenc", "aac"}));
  // What is no such list tells nothing: no refusal is built on it.
  for (const char* other : {"", "not a real ffmpeg\n", "Filters:\n  T.. = Timeline support\n",
                            "ffmpeg version 8.0\nUnrecognized option 'filters'.\n"}) {
    // The result must be an empty optional, not an empty set: an empty set would read as an ffmpeg
    // lacking everything and cause a refusal. A header with its legend but no entry counts as no
    // list too.
    EXPECT_FALSE(parse_filter_list(other)) << other;
    EXPECT_FALSE(parse_encoder_list(other)) << other;
  }
}

TEST(FfmpegFeatures, ACaptureTheFfmpegCannotServeIsRefusedWithWhatIsMissing) {
  const FfmpegLists full{*parse_filter_list(kWindowsFilters), *parse_encoder_list(kEncoders)};
  const FfmpegLists old{*parse_filter_list(kOldFilters), *parse_encoder_list(kEncoders)};
  // Has h264_nvenc but neither libx264 nor aac: the expected message still names libx264, so a
  // hardware encoder does not stand in for it.
  FfmpegLists stripped{*parse_filter_list(kOldFilters), {"h264_nvenc"}};
  struct Case {
    const FfmpegLists* lists;
    bool window;
    const char* error;  // empty: served
  } cases[] = {
      {&full, true, ""},
      {&full, false, ""},
      {&old, false, ""},
      {&old, true,
       "O ffmpeg instalado não consegue gravar janelas: falta o filtro gfxcapture. Instale ao lado do OndaraRec um "
       "ffmpeg recente e completo."},
      {&stripped, true,
       "O ffmpeg instalado não consegue gravar janelas: faltam o filtro gfxcapture, o codificador libx264 e o "
       "codificador aac. Instale ao lado do OndaraRec um ffmpeg recente e completo."},
  };
  for (const auto& c : cases) {
    // The needs depend on the window flag: the old list lacks gfxcapture, yet is served when
    // `window` is false and refused when it is true.
    auto r = check_capture_needs(*c.lists, ddagrab_needs(c.window), c.window);
    if (!*c.error) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      // The full text is compared because its grammar follows the count: one missing piece gives
      // "falta", three give "faltam" with a comma and a final "e".
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(FfmpegFeatures, TheFfmpegOnThisMachineGivesItsLists) {
  const auto& lists = ffmpeg_lists();
  // The skip returns from the test, which also guards the dereferences below.
  if (!lists) GTEST_SKIP() << "no ffmpeg that answers here";
  EXPECT_TRUE(lists->filters.count("format"));
  EXPECT_TRUE(lists->encoders.count("aac"));
}
