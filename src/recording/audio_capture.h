// Audio capture of one recording: system sound (loopback of the default output) and the
// microphone (the default input), each into a 32-bit float WAV file beside the take,
// "{stem}.sys.wav" and "{stem}.mic.wav". The files stay on the recording's time line:
// buffers captured while paused are dropped and holes a source leaves are filled with
// silence.
#pragma once

#include <cstdint>
#include <memory>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/thread.h"

namespace recording {

// One audio file of a take.
struct WavInfo {
  std::string path;
  bool is_mic = false;
  // Milliseconds of the take (pauses excluded) from the recording's start instant to
  // the file's first sample.
  uint64_t delay_ms = 0;
  // As the pending-mix file holds it (all three members required).
  static core::Result<WavInfo> read_json(const core::json::Json& v);
  friend bool operator==(const WavInfo&, const WavInfo&) = default;
};

struct AudioShared;

// The handle, owned by the Recording. Move-only. Dropping it without a stop still stops
// the recorder and finalises the files.
class AudioCapture {
 public:
  AudioCapture(AudioCapture&&) noexcept;
  AudioCapture& operator=(AudioCapture&&) noexcept;
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;
  ~AudioCapture();

 private:
  friend std::optional<AudioCapture> start_audio_recorder(bool, bool, const std::string&,
                                                          core::Instant);
  friend void mark_paused(AudioCapture&, std::optional<core::Instant>);
  friend void add_paused_time(AudioCapture&, core::Instant);
  friend std::vector<WavInfo> stop_audio_recorder(AudioCapture&&, std::vector<std::string>*);
  friend std::vector<std::string> audio_open_failures(AudioCapture&, std::chrono::milliseconds);
  AudioCapture(std::shared_ptr<AudioShared> shared, core::Thread recorder);
  void stop_and_join();

  std::shared_ptr<AudioShared> shared_;
  core::Thread recorder_;  // recording::audio; its list lands in shared_
};

// None (and nothing started) when neither source is asked for. `start` is the zero of
// the delays: the instant the take's first segment's ffmpeg was started.
std::optional<AudioCapture> start_audio_recorder(bool microphone, bool system,
                                                 const std::string& take_path,
                                                 core::Instant start);

// The sentences for the sources asked for that could not be opened (no sound server, no
// device), once the recorder has tried them; waits at most `wait` for that.
std::vector<std::string> audio_open_failures(AudioCapture& a, std::chrono::milliseconds wait);
inline constexpr const char* kSystemSoundFailedText =
    "Não consegui abrir o som do sistema: a gravação segue sem ele.";
inline constexpr const char* kMicFailedText = "Não consegui abrir o microfone: a gravação segue sem ele.";
// A source whose device went away (or stopped answering) during the take and could not
// be opened again at once: the file keeps silence for that time, and the recorder keeps
// following the system's default device.
inline constexpr const char* kSystemSoundLostText =
    "O som do sistema parou durante a gravação e não consegui reabri-lo: essa parte ficou sem ele.";
inline constexpr const char* kMicLostText =
    "O microfone parou durante a gravação e não consegui reabri-lo: essa parte ficou sem ele.";

// Pause at `at` (the current instant when none): what was captured from then on is
// dropped until add_paused_time.
void mark_paused(AudioCapture& a, std::optional<core::Instant> at = std::nullopt);
// Ends the pause at `at` (when the next segment's first frame is expected).
void add_paused_time(AudioCapture& a, core::Instant at);

// Stops the capture, waits for the files to be finalised and returns them, system sound
// first; files that hold almost nothing are deleted and left out. `losses` gets the
// sentences of the sources that stopped during the take.
std::vector<WavInfo> stop_audio_recorder(AudioCapture&& a, std::vector<std::string>* losses = nullptr);

}  // namespace recording
