#include <gtest/gtest.h>

#include <cstring>

#include "core/files.h"
#include "recording/audio_capture.h"
#include "recording/wav_timeline.h"
#include "recording/wav_writer.h"
#include "support/fake_clock.h"
#include "support/temp_tree.h"
#include "unit/recording/fake_audio_host.h"

namespace {

using namespace recording;
using std::chrono::milliseconds;
using testsupport::FakeAudio;
using testsupport::FakeClock;
using W = FakeAudio::Which;

uint32_t u32_at(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t u64_at(const std::string& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
std::vector<float> samples_of(const std::filesystem::path& p) {
  auto bytes = core::read_file(p);
  EXPECT_TRUE(bytes.ok());
  std::vector<float> out((bytes->size() - kWavDataOffset) / 4);
  std::memcpy(out.data(), bytes->data() + kWavDataOffset, out.size() * 4);
  return out;
}

class AudioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<FakeClock>();
    core::set_clock(clock);
    install_audio_host_maker([this] { return audio.make_host(); });
    take = core::path_utf8(tree / "OndaraRec take.mp4");
  }
  void TearDown() override {
    install_audio_host_maker(nullptr);
    core::set_clock(nullptr);
  }
  void advance(int ms) { clock->advance(milliseconds(ms)); }

  std::shared_ptr<FakeClock> clock;
  FakeAudio audio;
  testsupport::TempTree tree;
  std::string take;
};

TEST_F(AudioCaptureTest, FilesStayOnTheTakesTimeLine) {
  audio.set_device(W::output, StreamConfig{2, 48000, SampleFormat::f32});
  audio.set_device(W::input, StreamConfig{1, 48000, SampleFormat::i16});
  auto cap = start_audio_recorder(true, true, take, clock->now());
  ASSERT_TRUE(cap);
  audio.wait_for_streams(2);

  // System sound: a 20 ms buffer ending at 100 ms, so it began 80 ms after the start.
  advance(100);
  audio.deliver(W::output, std::vector<float>(1920, 0.5f));
  // A 5 s pause; everything delivered meanwhile is dropped.
  mark_paused(*cap);
  advance(5000);
  audio.deliver(W::output, std::vector<float>(1920, 0.9f));
  add_paused_time(*cap, clock->now());
  // The microphone's first sound comes after the pause: its delay is on the take's clock.
  advance(50);
  std::vector<int16_t> mic(480, 0);  // 10 ms
  mic[0] = -32768;
  mic[1] = 16384;
  audio.deliver(W::input, mic);
  // The system buffer covering 5130..5150 ms: the 30 ms since the resume are a hole.
  audio.deliver(W::output, std::vector<float>(1920, 0.25f));
  // Ten silent seconds of loopback (no buffers), then sound again.
  advance(10000);
  audio.deliver(W::output, std::vector<float>(1920, 0.75f));
  audio.deliver(W::input, std::vector<int16_t>(10000, 0));  // 208 ms, after 9.8 s of nothing

  auto wavs = stop_audio_recorder(std::move(*cap));
  std::string stem = take.substr(0, take.size() - 4);
  ASSERT_EQ(wavs, (std::vector<WavInfo>{{stem + ".sys.wav", false, 80}, {stem + ".mic.wav", true, 140}}));

  auto sys = samples_of(core::u8path(wavs[0].path));
  // 1920 sound, 2880 silence (30 ms), 1920 sound, 10 s less the buffer of silence, 1920 sound.
  const size_t hole = 2880, gap = 48000 * 2 * 10 - 1920;
  ASSERT_EQ(sys.size(), 1920 + hole + 1920 + gap + 1920);
  EXPECT_EQ(sys[0], 0.5f);
  EXPECT_EQ(sys[1920], 0.0f);
  EXPECT_EQ(sys[1920 + hole], 0.25f);
  EXPECT_EQ(sys[1920 + hole + 1920 + gap - 1], 0.0f);
  EXPECT_EQ(sys[1920 + hole + 1920 + gap], 0.75f);
  auto m = samples_of(core::u8path(wavs[1].path));
  ASSERT_EQ(m.size(), 480u + 470000u + 10000u);
  EXPECT_EQ(m[0], -1.0f);
  EXPECT_EQ(m[1], 0.5f);
}

TEST_F(AudioCaptureTest, WhatIsCapturedBeforeThePausesEndBelongsToThePause) {
  audio.set_device(W::output, StreamConfig{2, 48000, SampleFormat::f32});
  auto cap = start_audio_recorder(false, true, take, clock->now());
  ASSERT_TRUE(cap);
  audio.wait_for_streams(1);
  advance(100);
  audio.deliver(W::output, std::vector<float>(9600, 0.5f));  // 0..100 ms
  mark_paused(*cap);
  advance(1000);
  // The resume names the next segment's first frame, 500 ms ahead.
  const core::Instant resume{clock->now().since_origin + milliseconds(500)};
  add_paused_time(*cap, resume);
  advance(400);
  audio.deliver(W::output, std::vector<float>(1920, 0.9f));  // all before the resume instant
  advance(110);
  audio.deliver(W::output, std::vector<float>(1920, 0.25f));  // its second half after it
  auto wavs = stop_audio_recorder(std::move(*cap));
  ASSERT_EQ(wavs.size(), 1u);
  auto sys = samples_of(core::u8path(wavs[0].path));
  ASSERT_EQ(sys.size(), 9600u + 960u) << "the kept half follows on without a hole";
  EXPECT_EQ(sys[9599], 0.5f);
  EXPECT_EQ(sys[9600], 0.25f);
}

TEST_F(AudioCaptureTest, SourcesThatCannotRecordLeaveNoFile) {
  struct Case {
    const char* name;
    std::optional<StreamConfig> output, input;
    bool mic, system;
    size_t deliver;  // samples given to every playing stream
    size_t streams;  // how many streams play
    std::vector<bool> kept_is_mic;
    std::vector<std::string> failures;  // what the page is told at the start
  };
  const StreamConfig stereo{2, 48000, SampleFormat::f32};
  const std::vector<std::string> no_system{kSystemSoundFailedText};
  const Case cases[] = {
      {"only the microphone asked for", stereo, stereo, true, false, 20000, 1, {true}, {}},
      {"no output device", std::nullopt, stereo, true, true, 20000, 1, {true}, no_system},
      {"an unsupported output format", StreamConfig{2, 48000, SampleFormat::other}, stereo, true, true, 20000, 1, {true},
       no_system},
      {"0.05 s of stereo 48 kHz", stereo, stereo, true, true, 4800, 2, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    audio.reset();
    audio.set_device(W::output, c.output);
    audio.set_device(W::input, c.input);
    auto cap = start_audio_recorder(c.mic, c.system, take, clock->now());
    ASSERT_TRUE(cap);
    EXPECT_EQ(audio_open_failures(*cap, std::chrono::seconds(10)), c.failures);
    audio.wait_for_streams(c.streams);
    if (c.streams == 2)
      audio.deliver(W::output, std::vector<float>(c.deliver, 0.1f));
    if (c.mic) audio.deliver(W::input, std::vector<float>(c.deliver, 0.1f));
    auto wavs = stop_audio_recorder(std::move(*cap));
    std::vector<bool> kinds;
    for (auto& w : wavs) kinds.push_back(w.is_mic);
    EXPECT_EQ(kinds, c.kept_is_mic);
    std::string stem = take.substr(0, take.size() - 4);
    EXPECT_EQ(std::filesystem::exists(core::u8path(stem + ".sys.wav")), false);
    EXPECT_EQ(std::filesystem::exists(core::u8path(stem + ".mic.wav")), !c.kept_is_mic.empty());
    std::filesystem::remove(core::u8path(stem + ".mic.wav"));
  }
  EXPECT_FALSE(start_audio_recorder(false, false, take, clock->now()));
  // No sound server at all: both sources asked for are told, and the take goes on silent.
  install_audio_host_maker([] { return std::unique_ptr<AudioHost>(); });
  auto cap = start_audio_recorder(true, true, take, clock->now());
  ASSERT_TRUE(cap);
  EXPECT_EQ(audio_open_failures(*cap, std::chrono::seconds(10)),
            (std::vector<std::string>{kSystemSoundFailedText, kMicFailedText}));
  EXPECT_TRUE(stop_audio_recorder(std::move(*cap)).empty());
}

TEST_F(AudioCaptureTest, AGapLongerThanOneBuffersSilenceIsCoveredByTheNextBuffers) {
  auto pause = std::make_shared<PauseShare>();
  auto sink = std::make_shared<WavSink>();
  auto path = tree / "gap.wav";
  auto w = WavWriter::create(path, 1, 8000);
  ASSERT_TRUE(w.ok());
  **sink->writer.lock() = std::move(*w);
  WriteCallbackState state{pause, 1, 8000, sink};

  std::vector<float> buf(80, 1.0f);  // 10 ms
  audio_write_callback_f32(state, buf.data(), buf.size());
  advance(1'000'000);  // 1000 s: 8,000,000 samples of hole, more than one buffer's silence
  audio_write_callback_f32(state, buf.data(), buf.size());
  EXPECT_EQ(sink->samples_written.load(), 80 + kMaxSilencePerBuffer + 80);
  advance(10);
  audio_write_callback_f32(state, buf.data(), buf.size());
  EXPECT_EQ(sink->samples_written.load(), 8'000'080u + 80) << "the rest of the hole, then the buffer";
  ASSERT_TRUE((**sink->writer.lock())->finalise().ok());
  EXPECT_EQ(samples_of(path).size(), sink->samples_written.load());
}

TEST(WavWriterTest, HeadersPlainAndRf64) {
  testsupport::TempTree tree;
  for (bool rf64 : {false, true}) {
    SCOPED_TRACE(rf64 ? "RF64" : "RIFF");
    WavWriter::set_rf64_threshold_for_tests(rf64 ? 100 : 0xFFFFFFFFull - (kWavDataOffset - 8));
    auto path = tree / (rf64 ? "big.wav" : "small.wav");
    auto w = WavWriter::create(path, 2, 44100);
    ASSERT_TRUE(w.ok());
    for (int i = 0; i < 1000; ++i) (*w)->write_sample(float(i));
    ASSERT_TRUE((*w)->finalise().ok());
    auto b = *core::read_file(path);
    ASSERT_EQ(b.size(), kWavDataOffset + 4000);
    EXPECT_EQ(b.substr(0, 4), rf64 ? "RF64" : "RIFF");
    EXPECT_EQ(b.substr(8, 4), "WAVE");
    EXPECT_EQ(b.substr(12, 4), rf64 ? "ds64" : "JUNK");
    EXPECT_EQ(b.substr(48, 4), "fmt ");
    EXPECT_EQ(u32_at(b, 56) & 0xFFFF, 3u) << "IEEE float";
    EXPECT_EQ(u32_at(b, 60), 44100u);
    EXPECT_EQ(b.substr(86, 4), "data");
    if (rf64) {
      EXPECT_EQ(u32_at(b, 4), 0xFFFFFFFFu);
      EXPECT_EQ(u64_at(b, 20), b.size() - 8);
      EXPECT_EQ(u64_at(b, 28), 4000u);
      EXPECT_EQ(u64_at(b, 36), 500u) << "frames";
      EXPECT_EQ(u32_at(b, 90), 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(u32_at(b, 4), b.size() - 8);
      EXPECT_EQ(u32_at(b, 82), 500u) << "fact: frames";
      EXPECT_EQ(u32_at(b, 90), 4000u);
    }
  }
  WavWriter::set_rf64_threshold_for_tests(0xFFFFFFFFull - (kWavDataOffset - 8));
}

}  // namespace
