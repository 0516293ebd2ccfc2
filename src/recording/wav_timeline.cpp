#include "recording/wav_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace recording {

namespace {

uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;  // negative or not a number
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return uint64_t(v);
}

template <class Sample, class Convert>
void write_buffer(const WriteCallbackState& s, const Sample* data, size_t n, Convert convert) {
  if (s.pause->paused.load()) return;  // neither counted nor a first buffer
  const core::Instant now = core::clock().now();
  // The part of the buffer captured before the pause's end is dropped with the pause.
  const int64_t resumed = s.pause->resumed_at_ns.load();
  const uint16_t channels = std::max<uint16_t>(s.channels, 1);
  const uint64_t frames = n / channels;
  const int64_t start_ns = now.since_origin.count() - int64_t(double(frames) * 1e9 / std::max(s.rate, 1.0));
  if (resumed > start_ns) {
    const uint64_t early = uint64_t(std::ceil(double(resumed - start_ns) * std::max(s.rate, 1.0) / 1e9));
    if (early >= frames) return;
    data += early * channels;
    n -= early * channels;
  }
  const uint64_t expected = expected_sample_count(s, n, now);
  auto w = s.sink->writer.lock();
  WavWriter* writer = w.guard ? (**w).get() : nullptr;
  if (!writer) return;  // already finalised
  uint64_t written = s.sink->samples_written.load();
  if (written < expected) {
    uint64_t gap = std::min(expected - written, kMaxSilencePerBuffer);
    writer->write_silence(gap);
    s.sink->samples_written.fetch_add(gap);
  }
  // A buffer that starts before its expected position is written as it is.
  for (size_t i = 0; i < n; ++i) writer->write_sample(convert(data[i]));
  s.sink->samples_written.fetch_add(n);
}

}  // namespace

uint64_t expected_sample_count(const WriteCallbackState& s, size_t n, core::Instant now) {
  const uint64_t frames = n / std::max<uint16_t>(s.channels, 1);
  const double rate = std::max(s.rate, 1.0);
  // Whole nanoseconds keep the usual rates exact (960 frames at 48 kHz are 20 ms).
  const auto duration = std::chrono::nanoseconds(int64_t(double(frames) * 1e9 / rate));
  const core::Instant buffer_start =
      now.since_origin >= duration ? core::Instant{now.since_origin - duration} : now;

  WavSink::First first;
  {
    auto g = s.sink->first_buffer.lock();
    if (!**g) **g = WavSink::First{buffer_start, s.pause->paused_ms.load()};
    first = ***g;
  }
  const int64_t elapsed_ns = std::max<int64_t>(0, (buffer_start - first.at).count());
  // Only pauses after the first buffer shift the file; earlier ones are in its delay.
  const uint64_t paused_since_first = s.pause->paused_ms.load() - first.paused_ms;
  const double v_ns = std::max(0.0, double(elapsed_ns) - double(paused_since_first) * 1e6);
  return saturate_u64(double(s.channels) * std::floor(rate * v_ns / 1e9));
}

void audio_write_callback(const WriteCallbackState& s, const int16_t* data, size_t n) {
  write_buffer(s, data, n, [](int16_t v) { return float(v) / 32768.0f; });
}

void audio_write_callback_f32(const WriteCallbackState& s, const float* data, size_t n) {
  write_buffer(s, data, n, [](float v) { return v; });
}

}  // namespace recording
