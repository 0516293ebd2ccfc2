// The live level meter of the capture settings: while no recording runs, the peaks of
// the microphone and of the system sound, read every 100 ms and sent to the pages as
// "audio-level" [microphone, system] when a bar would move. One meter at a time, in a
// process-wide slot.
#pragma once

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

// Takes a peak's value and resets it to 0; a poisoned peak gives 0 and stays.
float take_peak(Peak& peak);
// How often the peaks are read: the page's drawing rate.
inline constexpr std::chrono::milliseconds kMeterPeriod{100};
// The step of the bar that shows `peak` (0 to 200): a reading is sent when a step changes.
int meter_step(float peak);
// The "audio-level" payload: the two peaks as the shortest decimals of 32-bit floats.
core::json::Json audio_level_payload(float mic, float system);

}  // namespace recording
