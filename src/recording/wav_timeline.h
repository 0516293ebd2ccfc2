// Keeps a WAV file on the recording's time line: the write callbacks drop what is
// captured while paused and fill the holes a source leaves with silence, so that a
// file's sample position always matches the time since its first buffer, pauses left
// out.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/poison.h"
#include "recording/wav_writer.h"

namespace recording {

// Pause state shared by the capture handle and every write callback of a recording.
struct PauseShare {
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> paused_ms{0};  // closed pauses of the recording
  // The start of the current pause; used only by mark_paused and add_paused_time.
  core::Poisonable<std::optional<core::Instant>> pause_start;
  // The instant the last pause ended at (nanoseconds since the clock's origin). A pause
  // ends at the next segment's first frame, which lies ahead of the resume itself: what
  // is captured before it belongs to the pause and is dropped like the rest of it.
  std::atomic<int64_t> resumed_at_ns{std::numeric_limits<int64_t>::min()};
  // The instant the current pause began at (nanoseconds since the clock's origin): the
  // part of a buffer captured before it still belongs to the span it ends, and a buffer
  // delivered late must not lose it, or the sound runs ahead after every pause.
  std::atomic<int64_t> paused_at_ns{std::numeric_limits<int64_t>::max()};
};

// One open source: its file and its position on the time line.
struct WavSink {
  std::string path;
  bool is_mic = false;
  // The writer, from creation until it is finalised.
  core::Poisonable<std::unique_ptr<WavWriter>> writer;
  struct First {
    core::Instant at;        // start of the first accepted buffer
    uint64_t paused_ms = 0;  // the recording's closed pauses at that moment
  };
  core::Poisonable<std::optional<First>> first_buffer;
  // Samples in the file (inserted silence included); one sample is one channel value.
  std::atomic<uint64_t> samples_written{0};
  // Buffers not yet in the file, oldest first; guarded by the writer's lock. A callback
  // that runs late makes its buffer look as if it began late: the buffers that follow
  // it show where it really began, so each one waits here a little before it is placed.
  struct Held {
    std::vector<float> samples;
    uint64_t expected = 0;  // its time-line position judged at its arrival
    core::Instant arrived;
    // The recording's closed pauses at its arrival: the buffers of one span share it.
    uint64_t paused_ms = 0;
    // A buffer that may straddle the start or the end of a pause is cut there when it is
    // placed, once the buffers after it have shown when it really began: judged by its
    // own arrival, a late callback would keep sound of the pause, or drop sound of the span.
    enum class Edge : uint8_t { none, pause, resume } edge = Edge::none;
    int64_t cut_ns = 0;    // the pause's start or end
    int64_t start_ns = 0;  // its start judged at its arrival
    uint16_t channels = 1;
    double rate = 1;
  };
  std::deque<Held> held;
  uint64_t held_samples = 0;
};

struct WriteCallbackState {
  std::shared_ptr<PauseShare> pause;
  uint16_t channels = 1;  // at least 1
  double rate = 1;        // at least 1
  std::shared_ptr<WavSink> sink;
};

// The most silence written for one buffer (60 s of 48 kHz stereo); a longer hole is
// covered over the following buffers.
inline constexpr uint64_t kMaxSilencePerBuffer = 5'760'000;

// How long a buffer is held before it goes into the file (of arrival time, and at most
// this much audio per source).
inline constexpr std::chrono::milliseconds kHoldWindow{500};

// The time-line position at which a buffer of `n` samples arriving at `now` starts.
uint64_t expected_sample_count(const WriteCallbackState& s, size_t n, core::Instant now);

void audio_write_callback(const WriteCallbackState& s, const int16_t* data, size_t n);
void audio_write_callback_f32(const WriteCallbackState& s, const float* data, size_t n);

// Places the held buffers in the file and finalises it; later callbacks write nothing.
core::Result<void> finalise_wav_sink(WavSink& sink);

}  // namespace recording
