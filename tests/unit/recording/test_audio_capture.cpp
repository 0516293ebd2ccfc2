#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/files.h"
#include "recording/audio_adapt.h"
#include "recording/audio_capture.h"
#include "recording/audio_mix.h"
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
  // A file of 8 kHz mono fed straight through the write callback.
  static WriteCallbackState open_mono_8k(const std::filesystem::path& path) {
    auto sink = std::make_shared<WavSink>();
    auto w = WavWriter::create(path, 1, 8000);
    EXPECT_TRUE(w.ok());
    if (w.ok()) **sink->writer.lock() = std::move(*w);
    return WriteCallbackState{std::make_shared<PauseShare>(), 1, 8000, sink};
  }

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

// A take cut off by a crash never reaches its finish: the recipe of its mix is beside it
// as soon as each source's first sound is in.
TEST_F(AudioCaptureTest, TheMixRecipeIsKeptAsEachSourceBegins) {
  audio.set_device(W::output, StreamConfig{2, 48000, SampleFormat::f32});
  audio.set_device(W::input, StreamConfig{1, 48000, SampleFormat::f32});
  auto cap = start_audio_recorder(true, true, take, clock->now());
  ASSERT_TRUE(cap);
  audio.wait_for_streams(2);
  const auto recipe_with = [&](size_t n) {
    // The recorder looks every quarter second; a generous bound, not a measure.
    for (int i = 0; i < 400; ++i) {
      auto text = core::read_file(core::u8path(pending_mix_path(take)));
      auto r = text ? core::json::read_text<MuxPendente>(*text) : core::Result<MuxPendente>(core::Err("none"));
      if (r && r->wavs.size() == n) return *r;
      std::this_thread::sleep_for(milliseconds(25));
    }
    return MuxPendente{};
  };
  const std::string stem = take.substr(0, take.size() - 4);
  advance(100);
  audio.deliver(W::output, std::vector<float>(1920, 0.5f));
  auto one = recipe_with(1);
  EXPECT_EQ(one.video_latency_ms, -1) << "the latency is not known yet";
  EXPECT_EQ(one.wavs, (std::vector<WavInfo>{{stem + ".sys.wav", false, 80}}));
  advance(200);
  audio.deliver(W::input, std::vector<float>(480, 0.5f));
  EXPECT_EQ(recipe_with(2).wavs,
            (std::vector<WavInfo>{{stem + ".sys.wav", false, 80}, {stem + ".mic.wav", true, 290}}));
  (void)stop_audio_recorder(std::move(*cap));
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
  auto path = tree / "gap.wav";
  const WriteCallbackState state = open_mono_8k(path);
  auto& sink = state.sink;

  std::vector<float> buf(80, 1.0f);  // 10 ms
  audio_write_callback_f32(state, buf.data(), buf.size());
  advance(1'000'000);  // 1000 s: 8,000,000 samples of hole, more than one buffer's silence
  audio_write_callback_f32(state, buf.data(), buf.size());
  advance(10);
  audio_write_callback_f32(state, buf.data(), buf.size());
  ASSERT_TRUE(finalise_wav_sink(*sink).ok());
  auto file = samples_of(path);
  ASSERT_EQ(file.size(), 8'000'080u + 80) << "the rest of the hole, then the last buffer";
  EXPECT_EQ(sink->samples_written.load(), file.size());
  EXPECT_EQ(file[80 + kMaxSilencePerBuffer - 1], 0.0f);
  EXPECT_EQ(file[80 + kMaxSilencePerBuffer], 1.0f) << "the second buffer after one buffer's silence";
  EXPECT_EQ(file[8'000'079], 0.0f);
  EXPECT_EQ(file[8'000'080], 1.0f);
}

// 20 ms buffers of 8 kHz mono arriving at the given instants; one of them beeps. The
// file must hold the beep where it was captured, whatever the callbacks' lateness.
TEST_F(AudioCaptureTest, LateCallbacksAreNotHolesButTrueHolesAndPausesStay) {
  enum Kind { quiet, beep, pause_at, resume_at };
  struct Step {
    int at_ms;  // since the source opened
    Kind kind = quiet;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t beep_at_ms;   // where the beep lies in the file
    size_t file_ms;      // the file's length
    int first_at_ms = 0; // where the file begins, since the source opened
  };
  const auto steady = [](int from, int to, std::vector<Step> into = {}) {
    for (int t = from; t <= to; t += 20) into.push_back({t});
    return into;
  };
  const auto with_beep = [](std::vector<Step> steps, int at_ms) {
    for (auto& st : steps)
      if (st.at_ms == at_ms && st.kind == quiet) {
        st.kind = beep;
        break;
      }
    return steps;
  };
  // A callback 150 ms late, then the backlog all at once, then the usual pace again.
  std::vector<Step> late = steady(20, 1000);
  late.push_back({1170});
  for (int i = 0; i < 7; ++i) late.push_back({1170, i == 4 ? beep : quiet});  // 1100..1120 beeps
  late = steady(1180, 2000, late);
  // The stream's first callback comes 150 ms late with everything captured since it opened.
  std::vector<Step> late_first;
  for (int i = 0; i < 8; ++i) late_first.push_back({170});
  late_first = with_beep(steady(180, 2000, late_first), 1000);
  std::vector<Step> paused = steady(20, 1000);
  paused.push_back({1000, pause_at});
  paused = steady(1020, 1500, paused);  // captured while paused
  paused.push_back({1500, resume_at});
  paused = with_beep(steady(1520, 2000, paused), 1520);
  // The buffer that ends 10 ms after the pause began, delivered then: its first 10 ms
  // belong to the span the pause ends.
  std::vector<Step> straddling = steady(20, 980);
  straddling.push_back({990, pause_at});
  straddling = steady(1000, 1500, straddling);
  straddling.push_back({1500, resume_at});
  straddling = with_beep(steady(1520, 2000, straddling), 1520);

  // The buffer across a pause, which beeps, comes 60 ms late with the backlog behind it:
  // its first 10 ms were captured before the pause, whatever its arrival says.
  std::vector<Step> paused_late = steady(20, 1000);
  paused_late.push_back({1010, pause_at});
  for (int i = 0; i < 4; ++i) paused_late.push_back({1080, i == 0 ? beep : quiet});
  paused_late = steady(1100, 1480, paused_late);
  paused_late.push_back({1500, resume_at});
  paused_late = steady(1520, 2000, paused_late);
  // The buffer across a resume comes 60 ms late: only its last 10 ms follow the resume,
  // and the beep in the next buffer lies 10 ms into the second span.
  std::vector<Step> resumed_late = steady(20, 1000);
  resumed_late.push_back({1000, pause_at});
  resumed_late = steady(1020, 1480, resumed_late);
  resumed_late.push_back({1490, resume_at});
  for (int i = 0; i < 4; ++i) resumed_late.push_back({1560, i == 1 ? beep : quiet});
  resumed_late = steady(1580, 2000, resumed_late);

  const Case cases[] = {
      {"steady buffers", with_beep(steady(20, 2000), 1000), 980, 2000},
      {"a late callback and its backlog", late, 1100, 2000},
      {"a late first callback and its backlog", late_first, 980, 2000},
      {"a source silent for two seconds", with_beep(steady(3020, 4000, steady(20, 1000)), 3020), 3000, 4000},
      {"a pause", paused, 1000, 1500},
      {"a pause inside a buffer", straddling, 990, 1490},
      {"a pause inside a late buffer", paused_late, 1000, 1510},
      {"a resume inside a late buffer", resumed_late, 1010, 1510},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = tree / "timeline.wav";
    const WriteCallbackState state = open_mono_8k(path);
    auto& sink = state.sink;
    auto& pause = state.pause;
    const core::Instant opened = clock->now();
    core::Instant paused_from;
    for (const auto& st : c.steps) {
      clock->advance(opened + milliseconds(st.at_ms) - clock->now());
      if (st.kind == pause_at) {
        pause->paused_at_ns.store(clock->now().since_origin.count());
        pause->paused.store(true);
        paused_from = clock->now();
      } else if (st.kind == resume_at) {
        pause->paused_ms.fetch_add(clock->now().millis_since(paused_from));
        pause->resumed_at_ns.store(clock->now().since_origin.count());
        pause->paused.store(false);
        pause->paused_at_ns.store(std::numeric_limits<int64_t>::max());
      } else {
        std::vector<float> buf(160, st.kind == beep ? 0.5f : 0.0f);
        audio_write_callback_f32(state, buf.data(), buf.size());
      }
    }
    ASSERT_TRUE(finalise_wav_sink(*sink).ok());
    {
      auto first = sink->first_buffer.lock();
      ASSERT_TRUE(**first);
      EXPECT_EQ((**first)->at.millis_since(opened), uint64_t(c.first_at_ms));
    }
    auto file = samples_of(path);
    EXPECT_EQ(file.size(), c.file_ms * 8);
    const auto loud = std::find(file.begin(), file.end(), 0.5f);
    EXPECT_EQ(size_t(loud - file.begin()), c.beep_at_ms * 8);
  }
}

// The user switches the microphone (to a headset of another format), the stream of the
// new one stops, then the device goes away for good: the file keeps its format and its
// time line, with silence for the time without a device, and the loss is told.
TEST_F(AudioCaptureTest, TheFileFollowsTheDefaultDeviceAndTellsADeviceThatCannotBeReopened) {
  audio.set_device(W::input, StreamConfig{1, 48000, SampleFormat::i16});
  auto cap = start_audio_recorder(true, false, take, clock->now());
  ASSERT_TRUE(cap);
  audio.wait_for_streams(1);
  advance(100);
  audio.deliver(W::input, std::vector<int16_t>(4800, 16384));  // 0..100 ms at 0.5

  // A stereo 24 kHz headset becomes the default one second of silence later.
  audio.change_default(W::input, StreamConfig{2, 24000, SampleFormat::f32});
  audio.wait_for_built(W::input, 2);
  advance(1000);
  audio.deliver(W::input, std::vector<float>(4800, 0.25f));  // 1000..1100 ms: 2400 frames

  // Its stream stops answering: the same default device is opened again.
  audio.fail_stream(W::input);
  audio.wait_for_built(W::input, 3);
  advance(100);
  audio.deliver(W::input, std::vector<float>(4800, 0.125f));  // 1100..1200 ms

  // Unplugged with nothing to take its place: nothing more is written, and it is told.
  audio.change_default(W::input, std::nullopt);
  audio.wait_for_none(W::input);
  std::vector<std::string> losses;
  auto wavs = stop_audio_recorder(std::move(*cap), &losses);
  EXPECT_EQ(losses, std::vector<std::string>{kMicLostText});
  ASSERT_EQ(wavs.size(), 1u);
  auto bytes = core::read_file(core::u8path(wavs[0].path));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(u32_at(*bytes, 60), 48000u) << "the file keeps the first device's rate";
  EXPECT_EQ(u32_at(*bytes, 56) >> 16, 1u) << "and its one channel";
  auto m = samples_of(core::u8path(wavs[0].path));
  // 100 ms of sound, 900 ms of silence, then 200 ms of the headset brought to mono 48 kHz.
  ASSERT_EQ(m.size(), 4800u + 43200u + 4800u + 4800u);
  EXPECT_EQ(m[0], 0.5f);
  EXPECT_EQ(m[4800], 0.0f);
  EXPECT_EQ(m[4800 + 43199], 0.0f);
  EXPECT_FLOAT_EQ(m[48000 + 100], 0.25f);
  EXPECT_FLOAT_EQ(m[52800 + 100], 0.125f);
}

TEST(SampleAdapterTest, ChannelsAndRatesOfAnotherDevice) {
  struct Case {
    const char* what;
    uint16_t in_ch;
    uint32_t in_rate;
    uint16_t out_ch;
    uint32_t out_rate;
    std::vector<float> in;  // given in two buffers, split in the middle
    std::vector<float> out;
  } cases[] = {
      {"the same format", 2, 48000, 2, 48000, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"stereo to mono", 2, 48000, 1, 48000, {0.2f, 0.4f, -1.0f, 1.0f}, {0.3f, 0.0f}},
      {"mono to stereo", 1, 48000, 2, 48000, {0.5f, -0.5f}, {0.5f, 0.5f, -0.5f, -0.5f}},
      // Twice the rate: each frame and the midpoint before it, from silence on.
      {"24 to 48 kHz", 1, 24000, 1, 48000, {1.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f}},
      {"48 to 24 kHz", 1, 48000, 1, 24000, {0.2f, 0.4f, 0.6f, 0.8f}, {0.0f, 0.4f}},
  };
  for (const auto& c : cases) {
    SampleAdapter a(c.in_ch, c.in_rate, c.out_ch, c.out_rate);
    std::vector<float> out;
    const size_t half = c.in.size() / 2;
    a.convert(c.in.data(), half, out);
    a.convert(c.in.data() + half, c.in.size() - half, out);
    ASSERT_EQ(out.size(), c.out.size()) << c.what;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << c.what << " at " << i;
  }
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
