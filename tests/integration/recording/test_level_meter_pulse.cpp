// The level meter against a real PulseAudio server: tones of known peaks played into
// the default sink (the system sound) and into the sink whose monitor is the default
// source (the microphone).
#include <gtest/gtest.h>

#include <thread>

#include "host/headless.h"
#include "support/pulse_session.h"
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
