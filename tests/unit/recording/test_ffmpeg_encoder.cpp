#include <gtest/gtest.h>

#include "recording/ffmpeg_encoder.h"
#include "support/temp_tree.h"

using namespace recording;
namespace fs = std::filesystem;

TEST(FfmpegProgram, BundledBesideTheExecutableOrTheSearchPath) {
  testsupport::TempTree dir;
  const fs::path exe = dir / "bin" / "ondararec.exe";
  EXPECT_EQ(resolve_ffmpeg_path(exe, "ffmpeg.exe"), fs::path("ffmpeg"));  // nothing there
  dir.write("bin/ffmpeg.exe", "");
  EXPECT_EQ(resolve_ffmpeg_path(exe, "ffmpeg.exe"), dir / "bin" / "ffmpeg.exe");
  fs::create_directories(dir / "other" / "ffmpeg.exe");
  EXPECT_EQ(resolve_ffmpeg_path(dir / "other" / "x.exe", "ffmpeg.exe"), fs::path("ffmpeg"));  // a folder
  EXPECT_EQ(resolve_ffmpeg_path(std::nullopt, "ffmpeg.exe"), fs::path("ffmpeg"));
  EXPECT_EQ(resolve_ffmpeg_path(fs::path("x.exe"), "ffmpeg.exe"), fs::path("ffmpeg"));
}

TEST(FfmpegProgram, EncoderChoiceOrder) {
  std::vector<std::string> asked;
  auto probe_ok = [&](const char* good) {
    return [&asked, good](const std::string& e) {
      asked.push_back(e);
      return e == good;
    };
  };
  EXPECT_EQ(choose_h264_encoder(probe_ok("h264_qsv")), "h264_qsv");
  EXPECT_EQ(asked, (std::vector<std::string>{"h264_nvenc", "h264_qsv"}));
  asked.clear();
  EXPECT_EQ(choose_h264_encoder(probe_ok("none")), "libx264");
  EXPECT_EQ(asked, (std::vector<std::string>{"h264_nvenc", "h264_qsv", "h264_amf"}));  // libx264 untested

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
  EXPECT_EQ(encoder_quality_args("H264_NVENC"), (V{"-preset", "veryfast", "-crf", "23"}));
}
