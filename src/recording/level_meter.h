// The live level meter of the capture settings: while no recording runs, the peaks of
// the microphone and of the system sound, read every 50 ms and sent to the pages as
// "audio-level" [microphone, system] when the bars would show them differently, at most
// every 100 ms. One meter at a time, in a process-wide slot.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/json.h"
#include "core/poison.h"
#include "host/app.h"
#include "core/thread.h"

namespace recording {

// The largest absolute sample value since it was last read; 1.0 is full scale.
using Peak = core::Poisonable<float>;

// The stop message of a meter thread.
struct MeterStop;

struct LevelMonitor {
  std::shared_ptr<MeterStop> stop;
  core::Thread thread;
};

// What the meter sends when a device it shows went away (the system's default changed
// to one that cannot be opened, or its stream stopped): one sentence, once.
inline constexpr const char* kMeterDeviceLostEvent = "audio-indisponivel";
inline constexpr const char* kMeterMicLostText = "O microfone parou de responder e não consegui reabri-lo.";
inline constexpr const char* kMeterSystemLostText = "O som do sistema parou de responder e não consegui reabri-lo.";

// The `audio_monitor` command: stops the meter that runs, then starts one when a flag is
// set. Always answers null.
void audio_monitor(host::App& app, bool mic, bool system);

// None when both flags are false.
std::optional<LevelMonitor> start_audio_level_monitor(host::App& app, bool mic, bool system);
// Sends the stop message and waits for the thread.
void stop_audio_level_monitor(LevelMonitor m);
// What start_recording does first: the meter's devices go to the recording.
void stop_level_meter_for_recording();

// The data callbacks: one pass over the buffer, no allocation.
void audio_peak_callback(Peak& peak, const float* samples, size_t n);
void audio_peak_callback_i16(Peak& peak, const int16_t* samples, size_t n);

// Where a peak puts its bar: the page's scale, linear in decibels from -60 dB (empty) to
// 0 dB (full), in the page's steps of half a percent, so 0 to 200.
int meter_step(float peak);

// Which readings go to the pages. Every event costs the page a frame, and an unchanged
// bar needs none: a reading goes out only when a bar would move by a step, and not sooner
// than kMeterSendGap after the one before (the peaks held back meanwhile go with it, so
// no loud moment is lost). A silent meter thus sends one event and then nothing.
class LevelSender {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMeterSendGap{100};

  // One reading of [microphone, system]; what to send now, if anything.
  std::optional<std::array<float, 2>> reading(float mic, float system, Clock::time_point now);

 private:
  std::array<float, 2> held_{0, 0};
  std::array<int, 2> shown_{-1, -1};  // nothing sent yet: the first reading goes out
  std::optional<Clock::time_point> sent_at_;
};

// Takes a peak's value and resets it to 0; a poisoned peak gives 0 and stays.
float take_peak(Peak& peak);
// The "audio-level" payload: the two peaks as the shortest decimals of 32-bit floats.
core::json::Json audio_level_payload(float mic, float system);

}  // namespace recording
