// The level meter against a real PulseAudio server: tones of known peaks played into
// the default sink (the system sound) and into the sink whose monitor is the default
// source (the microphone).
#include <gtest/gtest.h>

#include <thread>

#include "host/headless.h"
#include "support/pulse_session.h"
#include "recording/audio_source.h"
#include "recording/level_meter.h"
#include "support/unavailable.h"

using core::json::Json;

namespace {

struct Levels {
  std::mutex mu;  // guards list
  std::vector<Json> list;
  std::vector<Json> copy() {
    std::lock_guard<std::mutex> l(mu);
    return list;
  }
};

// Waits until an event satisfies `ok`.
bool wait_for(Levels& got, const std::function<bool(const Json&)>& ok) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& e : got.copy())
      if (ok(e)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool near(const Json& v, double want) { return std::abs(v.get<double>() - want) < 0.03; }

}  // namespace

TEST(LevelMeterPulse, PeaksOfTheMicrophoneAndTheSystemSound) {
  testsupport::PulseSession pulse;
  if (!pulse.ok()) ONDARA_UNAVAILABLE(pulse.error());
  pulse.play_tone("ondara_sys", 0.5, 60);
  pulse.play_tone("ondara_mic", 0.25, 60);
  Levels got;
  host::HeadlessApp app(
      [&](const std::string& e, const Json& p) {
        if (e != "audio-level") return;
        std::lock_guard<std::mutex> l(got.mu);
        got.list.push_back(p);
      },
      nullptr);

  recording::audio_monitor(app, true, true);
  EXPECT_TRUE(wait_for(got, [](const Json& e) { return near(e[0], 0.25) && near(e[1], 0.5); }))
      << (got.copy().empty() ? std::string("no events") : got.copy().back().dump());

  // Only the microphone: the system number is always 0.
  recording::audio_monitor(app, true, false);
  app.drain();
  const size_t from = got.copy().size();
  EXPECT_TRUE(wait_for(got, [](const Json& e) { return near(e[0], 0.25); }));
  recording::audio_monitor(app, false, false);
  app.drain();
  auto all = got.copy();
  for (size_t i = from; i < all.size(); ++i) EXPECT_EQ(all[i][1].get<double>(), 0.0) << all[i].dump();
}

// The program keeps one connection to the sound server from its start; a server that
// went away, or another one named by the environment, gets a new connection rather
// than the dead one.
TEST(AudioHostPulse, TheSharedConnectionFollowsTheServer) {
  {
    testsupport::PulseSession first;
    if (!first.ok()) ONDARA_UNAVAILABLE(first.error());
    recording::warm_audio_host();
    auto host = recording::make_audio_host();
    ASSERT_TRUE(host->default_output_device()) << "the first server's sink";
  }
  testsupport::PulseSession second;
  if (!second.ok()) ONDARA_UNAVAILABLE(second.error());
  auto host = recording::make_audio_host();
  auto sink = host->default_output_device();
  ASSERT_TRUE(sink) << "the second server's sink, through a new connection";
  auto config = sink->default_config();
  ASSERT_TRUE(config.ok());
  auto stream = sink->build_input_stream(*config, [](const void*, size_t) {});
  EXPECT_TRUE(stream.ok()) << (stream.ok() ? std::string() : stream.error());
}
