#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <thread>

#include "host/headless.h"
#include "recording/level_meter.h"
#include "unit/recording/fake_audio_host.h"

using namespace recording;
using Which = testsupport::FakeAudio::Which;

TEST(LevelMeter, PeakCallbacks) {
  Peak p(0.0f);
  audio_peak_callback_i16(p, std::vector<int16_t>{0, -32768, 5}.data(), 3);
  EXPECT_EQ(take_peak(p), 1.0f);
  EXPECT_EQ(take_peak(p), 0.0f);  // read resets
  audio_peak_callback_i16(p, std::vector<int16_t>{32767}.data(), 1);
  EXPECT_FLOAT_EQ(take_peak(p), 32767.0f / 32768.0f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  audio_peak_callback(p, std::vector<float>{0.25f, nan, -0.5f}.data(), 3);
  audio_peak_callback(p, std::vector<float>{0.1f}.data(), 1);  // a quieter buffer keeps the peak
  audio_peak_callback(p, nullptr, 0);
  EXPECT_EQ(take_peak(p), 0.5f);
}

TEST(LevelMeter, PayloadCarriesTheFloatsShortestDecimals) {
  EXPECT_EQ(audio_level_payload(0.3f, 0.0f).dump(), "[0.3,0.0]");
  EXPECT_EQ(audio_level_payload(1.0f, 0.25f).dump(), "[1.0,0.25]");
}

TEST(LevelMeter, StepsAreThePagesHalfPercentsOfMinus60To0Decibels) {
  // The page draws 0.01 at 33.5 %, 0.03 at 49 % (and 0.0299 within that step), 0.06 at
  // 59.5 %, 0.2 at 76.5 %; -60 dB and below at 0.
  const std::pair<float, int> cases[] = {{0.0f, 0},    {0.0006f, 0},  {0.01f, 67},   {0.03f, 98}, {0.0299f, 98},
                                         {0.06f, 119}, {0.2f, 153},   {1.0f, 200},   {2.0f, 200}};
  for (auto [peak, step] : cases) EXPECT_EQ(meter_step(peak), step) << peak;
}

namespace {

struct Received {
  std::mutex mu;  // guards levels
  std::condition_variable cv;
  std::vector<core::json::Json> levels;
};

}  // namespace

TEST(LevelMeter, MetersTheChosenSourcesUntilStopped) {
  testsupport::FakeAudio audio;
  install_audio_host_maker([&] { return audio.make_host(); });
  audio.set_device(Which::input, recording::StreamConfig{1, 48000, SampleFormat::i16});
  audio.set_device(Which::output, recording::StreamConfig{2, 48000, SampleFormat::f32});
  Received got;
  host::HeadlessApp app(
      [&](const std::string& e, const core::json::Json& p) {
        ASSERT_EQ(e, "audio-level");
        std::lock_guard<std::mutex> l(got.mu);
        got.levels.push_back(p);
        got.cv.notify_all();
      },
      nullptr);
  auto wait_events = [&](size_t n) {
    std::unique_lock<std::mutex> l(got.mu);
    return got.cv.wait_for(l, std::chrono::seconds(10), [&] { return got.levels.size() >= n; });
  };

  // The microphone alone: the system number stays 0. A reading goes out when a bar would
  // move: the first, the loud buffer, the fall back to 0, a quieter buffer; a buffer too
  // quiet to move the bar, and silence, send nothing.
  audio_monitor(app, true, false);
  audio.wait_for_streams(1);
  ASSERT_TRUE(wait_events(1));
  for (auto [sample, sent] : {std::pair<int16_t, size_t>{-32768, 3}, {10, 3}, {16384, 5}}) {
    audio.deliver(Which::input, std::vector<int16_t>{sample});
    ASSERT_TRUE(wait_events(sent)) << sample;
  }
  std::this_thread::sleep_for(4 * kMeterPeriod);
  audio_monitor(app, false, false);  // stops; nothing comes after it returns
  app.drain();
  std::vector<core::json::Json> levels;
  {
    std::lock_guard<std::mutex> l(got.mu);
    levels = got.levels;
  }
  ASSERT_EQ(levels.size(), 5u);
  const double mic[] = {0.0, 1.0, 0.0, 0.5, 0.0};
  for (size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(levels[i][0], mic[i]) << i;
    EXPECT_EQ(levels[i][1], 0.0) << i;
  }

  const size_t before = levels.size();

  // Both sources; a recording's start stops the meter.
  audio_monitor(app, true, true);
  audio.wait_for_streams(2);
  audio.deliver(Which::output, std::vector<float>{0.5f, -0.75f});
  {
    std::unique_lock<std::mutex> l(got.mu);
    ASSERT_TRUE(got.cv.wait_for(l, std::chrono::seconds(10), [&] {
      for (size_t i = before; i < got.levels.size(); ++i)
        if (got.levels[i][1] == 0.75) return true;
      return false;
    }));
  }
  stop_level_meter_for_recording();
  install_audio_host_maker(nullptr);
}

TEST(LevelMeter, FollowsTheDefaultDeviceAndTellsOneThatCannotBeReopened) {
  testsupport::FakeAudio audio;
  install_audio_host_maker([&] { return audio.make_host(); });
  audio.set_device(Which::input, recording::StreamConfig{1, 48000, SampleFormat::i16});
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> told;
  host::HeadlessApp app(
      [&](const std::string& e, const core::json::Json& p) {
        if (e != kMeterDeviceLostEvent) return;
        std::lock_guard<std::mutex> l(mu);
        told.push_back(p.get<std::string>());
        cv.notify_all();
      },
      nullptr);
  audio_monitor(app, true, false);
  audio.wait_for_built(Which::input, 1);
  // Another microphone becomes the default; then its stream stops: each is opened anew.
  audio.change_default(Which::input, recording::StreamConfig{2, 44100, SampleFormat::f32});
  audio.wait_for_built(Which::input, 2);
  audio.fail_stream(Which::input);
  audio.wait_for_built(Which::input, 3);
  // Unplugged, nothing in its place: told once, however long the meter runs.
  audio.change_default(Which::input, std::nullopt);
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return !told.empty(); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  audio_monitor(app, false, false);
  app.drain();
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(told, std::vector<std::string>{kMeterMicLostText});
  install_audio_host_maker(nullptr);
}
