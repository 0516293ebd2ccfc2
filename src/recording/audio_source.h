// The system's audio capture, as the WAV recorder needs it: the default output device
// (captured in loopback) and the default input device, each with its default stream
// configuration, and input streams that deliver interleaved buffers on the audio
// API's own threads. One implementation per platform (WASAPI, PulseAudio); tests
// install a scripted one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.h"

namespace recording {

enum class SampleFormat { i16, f32, other };

struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::other;
  // How much sound each callback carries, where the platform takes a wish (PulseAudio);
  // 0 for its usual 20 ms. Fewer, larger buffers wake the process less often.
  uint32_t buffer_ms = 0;
};

// `data` holds `samples` interleaved values (int16_t or float by the stream's format).
// Runs on the audio API's thread; must not block for long.
using AudioDataCallback = std::function<void(const void* data, size_t samples)>;

// Capturing until destroyed; no callback runs once the destructor has returned.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual core::Result<void> play() = 0;
  // The stream stopped delivering for good: its device went away or a read failed. Safe
  // from any thread.
  virtual bool failed() const { return false; }
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual core::Result<StreamConfig> default_config() = 0;
  // Built stopped; `play` starts it.
  virtual core::Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config,
                                                                        AudioDataCallback on_data) = 0;
};

// Outlives every device and stream made from it.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // None when the system has no such device.
  virtual std::unique_ptr<AudioDevice> default_output_device() = 0;
  virtual std::unique_ptr<AudioDevice> default_input_device() = 0;
  // How many times the system's default output (or input) device has changed since the
  // host was made: a new count means the device a stream was opened on is no longer the
  // one the user chose. Safe from any thread.
  virtual uint64_t default_device_changes(bool output) {
    (void)output;
    return 0;
  }
};

// How much later than its measured start the system sound is placed in the mix, for
// the loopback path's own delay (defined once per platform, with the host).
int64_t system_sound_lead_ms();

// Connects to the system's sound service ahead of the first take, so that the take's
// sound starts as soon as it is asked for (defined once per platform).
void warm_audio_host();

// The system's host (defined once per platform); made per recording.
std::unique_ptr<AudioHost> make_audio_host();

// Where the recorder gets its host: make_audio_host unless a test installed a maker.
std::unique_ptr<AudioHost> open_audio_host();
void install_audio_host_maker(std::function<std::unique_ptr<AudioHost>()> maker);

}  // namespace recording
