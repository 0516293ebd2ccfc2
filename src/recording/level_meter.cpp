#include "recording/level_meter.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "recording/audio_source.h"

namespace recording {

using core::json::Json;

struct MeterStop {
  std::mutex mu;  // guards sent
  std::condition_variable cv;
  bool sent = false;

  void send() {
    {
      std::lock_guard<std::mutex> l(mu);
      sent = true;
    }
    cv.notify_all();
  }
  // True when the stop message came within `d`.
  bool wait_for(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, d, [&] { return sent; });
  }
};

namespace {

// AUDIO_MONITOR: the one level meter of the process. Held while an old meter is stopped
// and a new one started; never together with RecState.
core::Poisonable<std::optional<LevelMonitor>>& audio_monitor_slot() {
  static core::Poisonable<std::optional<LevelMonitor>> slot;
  return slot;
}

void raise_peak(Peak& peak, float m) {
  auto g = peak.lock();
  if (!g) return;
  if (m > **g) **g = m;
}

double as_json_number(float v) {
  // A float read back as double shows its binary tail (0.300000011920929); the pages
  // get the float's own shortest decimal.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return double(v);
  double d = 0;
  std::from_chars(buf, end, d);
  return d;
}

struct MeteredSource {
  std::unique_ptr<AudioDevice> device;
  std::unique_ptr<AudioStream> stream;
};

// Opens `device` with its default configuration; skipped when anything fails.
std::optional<MeteredSource> meter_device(std::unique_ptr<AudioDevice> device, std::shared_ptr<Peak> peak) {
  if (!device) return std::nullopt;
  auto cfg = device->default_config();
  if (!cfg) return std::nullopt;
  // Two buffers to a reading, so that each reading finds some sound.
  cfg->buffer_ms = uint32_t(kMeterPeriod.count() / 2);
  AudioDataCallback cb;
  if (cfg->format == SampleFormat::i16) {
    cb = [peak](const void* data, size_t n) { audio_peak_callback_i16(*peak, static_cast<const int16_t*>(data), n); };
  } else if (cfg->format == SampleFormat::f32) {
    cb = [peak](const void* data, size_t n) { audio_peak_callback(*peak, static_cast<const float*>(data), n); };
  } else {
    return std::nullopt;
  }
  auto stream = device->build_input_stream(*cfg, std::move(cb));
  if (!stream) return std::nullopt;
  (void)(*stream)->play();  // a stream that does not start simply reports 0
  return MeteredSource{std::move(device), std::move(*stream)};
}

// One metered flow: the default output (loopback) or the default input, followed as the
// system's default changes; a device that cannot be opened again is told once.
struct MeterSlot {
  bool output = false;
  std::shared_ptr<Peak> peak;
  std::optional<MeteredSource> source;
  uint64_t seen_changes = 0;
  bool told = false;
};

void open_slot(AudioHost& audio, MeterSlot& slot, host::App* app) {
  slot.seen_changes = audio.default_device_changes(slot.output);
  slot.source.reset();  // its callbacks end before another stream writes the peak
  slot.source = meter_device(slot.output ? audio.default_output_device() : audio.default_input_device(), slot.peak);
  if (slot.source) {
    slot.told = false;
  } else if (!slot.told) {
    slot.told = true;
    app->emit(kMeterDeviceLostEvent, Json(slot.output ? kMeterSystemLostText : kMeterMicLostText));
  }
}

void audio_level_monitor(host::App* app, bool mic, bool system, std::shared_ptr<MeterStop> stop) {
  auto mic_peak = std::make_shared<Peak>(0.0f);
  auto sys_peak = std::make_shared<Peak>(0.0f);
  std::unique_ptr<AudioHost> audio = open_audio_host();
  std::vector<MeterSlot> slots;
  auto slot_for = [](bool output, std::shared_ptr<Peak> peak) {
    MeterSlot slot;
    slot.output = output;
    slot.peak = std::move(peak);
    return slot;
  };
  if (system) slots.push_back(slot_for(true, sys_peak));
  if (mic) slots.push_back(slot_for(false, mic_peak));
  if (audio) {
    // At the start a missing device is simply silent, as before; what is told is a
    // device that went away while the meter ran.
    for (auto& slot : slots) {
      slot.told = true;
      open_slot(*audio, slot, app);
      slot.told = false;
    }
  }
  // The page draws the bars at most every 100 ms; a reading is sent every 100 ms (the
  // loudest peak of that time) and only when a drawn bar would move, so silence sends
  // nothing and each message is a drawing.
  std::optional<std::pair<int, int>> shown;
  while (!stop->wait_for(kMeterPeriod)) {
    if (audio) {
      for (auto& slot : slots) {
        const bool changed = audio->default_device_changes(slot.output) != slot.seen_changes;
        const bool stopped = slot.source && slot.source->stream->failed();
        if (changed || stopped) open_slot(*audio, slot, app);
      }
    }
    const float m = take_peak(*mic_peak);
    const float s = take_peak(*sys_peak);
    const std::pair<int, int> bars{meter_step(m), meter_step(s)};
    if (bars == shown) continue;
    shown = bars;
    app->emit("audio-level", audio_level_payload(m, s));
  }
  slots.clear();  // streams first, so no callback runs on a peak after this
}

}  // namespace

void audio_peak_callback(Peak& peak, const float* samples, size_t n) {
  auto g = peak.lock();
  if (!g) return;
  float m = 0;
  for (size_t i = 0; i < n; ++i) {
    const float a = std::fabs(samples[i]);
    if (a > m) m = a;  // NaN never compares greater
  }
  if (m > **g) **g = m;
}

void audio_peak_callback_i16(Peak& peak, const int16_t* samples, size_t n) {
  float m = 0;
  for (size_t i = 0; i < n; ++i) {
    const float a = std::fabs(float(samples[i]) / 32768.0f);
    if (a > m) m = a;
  }
  raise_peak(peak, m);
}

float take_peak(Peak& peak) {
  auto g = peak.lock();
  if (!g) return 0.0f;
  return std::exchange(**g, 0.0f);
}

int meter_step(float peak) {
  // The page's bar: -60 dB to 0 dB across the track in steps of half a percent, computed
  // from the number the page receives.
  const double v = as_json_number(peak);
  if (!(v > 0.0005)) return 0;
  const double percent = std::clamp((20 * std::log10(v) + 60) / 60 * 100, 0.0, 100.0);
  return int(std::floor(percent / 0.5 + 0.5));
}

Json audio_level_payload(float mic, float system) {
  return Json::array({as_json_number(mic), as_json_number(system)});
}

std::optional<LevelMonitor> start_audio_level_monitor(host::App& app, bool mic, bool system) {
  if (!mic && !system) return std::nullopt;
  LevelMonitor m;
  m.stop = std::make_shared<MeterStop>();
  host::App* a = &app;  // the application lives for the whole process
  m.thread = core::Thread::start("recording::meter",
                              [a, mic, system, stop = m.stop] { audio_level_monitor(a, mic, system, stop); });
  return m;
}

void stop_audio_level_monitor(LevelMonitor m) {
  m.stop->send();
  (void)m.thread.join();  // a panic of the meter is swallowed
}

void audio_monitor(host::App& app, bool mic, bool system) {
  auto g = audio_monitor_slot().lock();
  if (!g) return;
  if (auto old = std::exchange(**g, std::nullopt)) stop_audio_level_monitor(std::move(*old));
  if (mic || system) **g = start_audio_level_monitor(app, mic, system);
}

void stop_level_meter_for_recording() {
  auto g = audio_monitor_slot().lock();
  if (!g) return;
  if (auto old = std::exchange(**g, std::nullopt)) stop_audio_level_monitor(std::move(*old));
}

}  // namespace recording
