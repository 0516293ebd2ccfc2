/*
 * Checks how recorded sound is joined to its video: the filter graph built from each file's delay,
 * the JSON recipe that stores those delays, and the remux job that reads the recipe back. The
 * first two work on plain values and compare exact text. The remux tests write files into a
 * temporary folder and look at the refusals, each of which has to leave those files where they
 * are.
 */
#include <gtest/gtest.h>

#include "core/files.h"
#include "recording/audio_mix.h"
#include "support/temp_tree.h"

namespace {

using namespace recording;

TEST(MuxFilterGraph, LinesEachFileUpWithTheFirstFrame) {
  struct Case {
    const char* name;
    std::vector<WavInfo> wavs;
    int64_t lat;
    std::optional<uint64_t> video_ms;
    std::string graph;
  };
  // A file's shift is its delay less the video latency, and system sound also gets the 290 ms
  // lead. So 100 - 200 + 290 gives adelay=190, while the microphone's 150 - 200 = -50 cannot be a
  // delay and becomes a cut of 0.050 s.
  const Case cases[] = {
      {"system sound delayed, microphone cut",
       {{"s.wav", false, 100}, {"m.wav", true, 150}},
       200,
       12345,
       "[1:a]aresample=48000:async=1:first_pts=0,adelay=190:all=1[b0];"
       "[2:a]aresample=48000:async=1:first_pts=0,atrim=start=0.050,asetpts=PTS-STARTPTS[b1];"
       "[b0][b1]amix=inputs=2:duration=longest:normalize=0,apad=whole_dur=12.345[a]"},
      {"a delay past the video's end is capped at its length",
       {{"m.wav", true, 99999}},
       0,
       2000,
       "[1:a]aresample=48000:async=1:first_pts=0,adelay=2000:all=1[b0];[b0]anull,apad=whole_dur=2.000[a]"},
      // Recorded sound is never cut to the picture: without a length, nothing is padded
      // either.
      {"unknown video length",
       {{"m.wav", true, 40}},
       0,
       std::nullopt,
       "[1:a]aresample=48000:async=1:first_pts=0,adelay=40:all=1[b0];[b0]anull[a]"},
  };
  // 290 ms: the lead of Windows loopback capture.
  for (const auto& c : cases) EXPECT_EQ(mux_filter_graph(c.wavs, c.lat, c.video_ms, 290), c.graph) << c.name;
  // The labels show the delays as recorded, with neither latency nor lead applied.
  EXPECT_EQ(mux_source_labels({{"s", false, 100}, {"m", true, 150}}), (std::vector<std::string>{"sys(100ms)", "mic(150ms)"}));
}

TEST(MuxPendenteFile, WrittenCompactAndReadLeniently) {
  MuxPendente m{-1, {{"C:\\t\\a.sys.wav", false, 100}, {"C:\\t\\a.mic.wav", true, 7}}};
  const std::string text = serialize_mux_pendente(m);
  EXPECT_EQ(text,
            R"({"video_latency_ms":-1,"wavs":[{"path":"C:\\t\\a.sys.wav","is_mic":false,"delay_ms":100},)"
            R"({"path":"C:\\t\\a.mic.wav","is_mic":true,"delay_ms":7}]})");
  auto back = core::json::read_text<MuxPendente>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->wavs, m.wavs);

  // The unknown key is skipped, and a wav given as a bare array is read in field order: path,
  // is_mic, delay_ms.
  auto extra = core::json::read_text<MuxPendente>(R"({"x":1,"video_latency_ms":5,"wavs":[["p",true,3]]})");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->wavs, (std::vector<WavInfo>{{"p", true, 3}}));
  // Leniency ends at the list itself: a missing one is refused, and so is a repeated one, even
  // when both are empty.
  EXPECT_FALSE(core::json::read_text<MuxPendente>(R"({"video_latency_ms":5})").ok());
  EXPECT_FALSE(core::json::read_text<MuxPendente>(R"({"video_latency_ms":5,"wavs":[],"wavs":[]})").ok());
}

class RemuxTest : public ::testing::Test {
 protected:
  std::string take() const { return core::path_utf8(tree / "OndaraRec t.mp4"); }
  std::string stem() const { return core::path_utf8(tree / "OndaraRec t"); }
  testsupport::TempTree tree;
};

TEST_F(RemuxTest, RefusalsLeaveEverythingInPlace) {
  EXPECT_EQ(remux_audio_job(take()).error(), "Esta gravação não tem áudio pendente.");

  tree.write("OndaraRec t.mux.json", R"({"video_latency_ms":0})");
  auto damaged = remux_audio_job(take());
  // Just the beginning is compared, since the reader's own description of the damage follows it.
  EXPECT_EQ(damaged.error().rfind("Receita do áudio ilegível: ", 0), 0u) << damaged.error();

  // The recipe is readable and names this take's own file, but that file was never written.
  tree.write("OndaraRec t.mux.json", serialize_mux_pendente({0, {{stem() + ".sys.wav", false, 0}}}));
  EXPECT_EQ(remux_audio_job(take()).error(), "Os arquivos .wav do áudio não estão mais ao lado do vídeo.");
  EXPECT_TRUE(std::filesystem::exists(tree / "OndaraRec t.mux.json"));
}

TEST_F(RemuxTest, ForeignPathsInThePendingFileAreNeitherMixedNorDeleted) {
  // Another take's WAV and an unrelated file: not this take's own sound files.
  auto other = tree.write("other.sys.wav", "RIFF");
  auto precious = tree.write("precious.txt", "keep me");
  tree.write("OndaraRec t.mux.json", serialize_mux_pendente({0, {{core::path_utf8(other), false, 0},
                                                                  {core::path_utf8(precious), true, 0}}}));
  // Both named files exist, so this answer shows that they were left out for not belonging to the
  // take, not for being absent.
  EXPECT_EQ(remux_audio_job(take()).error(), "Os arquivos .wav do áudio não estão mais ao lado do vídeo.");
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(precious));
}

}  // namespace
