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

// Samples are captured in order and without gaps, so a buffer began no later than any
// buffer held after it, less the samples between them: a late callback only delays its
// own arrival, while a true hole delays every buffer after it. The oldest buffer goes
// at the earliest of those positions; the file is filled with silence up to it. Only
// the buffers of its own span count: a pause's samples are not in the file.
void place_oldest(WavSink& sink, WavWriter& writer) {
  const WavSink::Held& k = sink.held.front();
  uint64_t position = std::numeric_limits<uint64_t>::max();
  uint64_t between = 0;
  for (const auto& j : sink.held) {
    if (j.paused_ms != k.paused_ms) break;
    position = std::min(position, j.expected > between ? j.expected - between : 0);
    between += j.samples.size();
  }
  size_t from = 0, to = k.samples.size();
  if (k.edge != WavSink::Held::Edge::none) {
    const uint16_t channels = std::max<uint16_t>(k.channels, 1);
    const double rate = std::max(k.rate, 1.0);
    const double frames = double(k.samples.size() / channels);
    const double earlier = double((k.expected - position) / channels);  // frames
    const double start_ns = double(k.start_ns) - earlier * 1e9 / rate;
    const double cut = (double(k.cut_ns) - start_ns) * rate / 1e9;  // frames into the buffer
    if (k.edge == WavSink::Held::Edge::pause) {
      to = size_t(std::clamp(std::floor(cut), 0.0, frames)) * channels;
    } else {
      from = size_t(std::clamp(std::ceil(cut), 0.0, frames)) * channels;
      position += from;
    }
  }
  if (from < to) {
    const uint64_t written = sink.samples_written.load();
    if (written < position) {
      const uint64_t gap = std::min(position - written, kMaxSilencePerBuffer);
      writer.write_silence(gap);
      sink.samples_written.fetch_add(gap);
    }
    // A buffer that starts before its position is written as it is.
    for (size_t i = from; i < to; ++i) writer.write_sample(k.samples[i]);
    sink.samples_written.fetch_add(to - from);
  }
  sink.held_samples -= k.samples.size();
  sink.held.pop_front();
}

// Until the first buffer is in the file, every buffer since it is still held. The first
// callback of a stream often comes late with a backlog behind it (a busy machine, a
// server that starts slowly), which makes the first buffer look as if it began late;
// a later buffer that arrives on time shows where the first really began, and the
// source's start is moved back to it, so that its sound keeps its place on the take.
void move_origin_back(const WriteCallbackState& s, uint64_t before_newest) {
  WavSink& sink = *s.sink;
  const WavSink::Held& newest = sink.held.back();
  // Across a pause the samples do not follow on in the file.
  if (newest.paused_ms != sink.held.front().paused_ms) return;
  if (newest.expected >= before_newest) return;
  const uint64_t shift = before_newest - newest.expected;  // samples, all channels
  const uint16_t channels = std::max<uint16_t>(s.channels, 1);
  const auto back = std::chrono::nanoseconds(
      int64_t(double(shift / channels) * 1e9 / std::max(s.rate, 1.0)));
  {
    auto g = sink.first_buffer.lock();
    if (!g || !**g) return;
    WavSink::First& first = ***g;
    first.at = first.at.since_origin >= back ? core::Instant{first.at.since_origin - back} : core::Instant{};
  }
  // Positions count from the source's start: each moves on by what the start moved back.
  const uint64_t whole = shift - shift % channels;
  for (auto& h : sink.held) h.expected += whole;
}

template <class Sample, class Convert>
void write_buffer(const WriteCallbackState& s, const Sample* data, size_t n, Convert convert) {
  using Edge = WavSink::Held::Edge;
  const core::Instant now = core::clock().now();
  core::Instant end = now;  // where the kept part of the buffer ends
  const uint16_t channels = std::max<uint16_t>(s.channels, 1);
  uint64_t frames = n / channels;
  const int64_t start_ns = now.since_origin.count() - int64_t(double(frames) * 1e9 / std::max(s.rate, 1.0));
  const int64_t window_ns = std::chrono::nanoseconds(kHoldWindow).count();
  Edge edge = Edge::none;
  int64_t cut_ns = 0;
  bool begun = false;
  {
    auto g = s.sink->first_buffer.lock();
    begun = g && **g;
  }
  if (s.pause->paused.load()) {
    const int64_t paused_at = s.pause->paused_at_ns.load();
    // Captured well into the pause: nothing of it belongs to the span the pause ends.
    if (paused_at == std::numeric_limits<int64_t>::max() || start_ns >= paused_at + window_ns) return;
    if (begun) {
      edge = Edge::pause;
      cut_ns = paused_at;
    } else {
      // No sound before it to tell its lateness by: it is judged by its arrival, and a
      // buffer of the pause is not the source's first.
      if (start_ns >= paused_at) return;
      const uint64_t before = uint64_t(std::floor(double(paused_at - start_ns) * std::max(s.rate, 1.0) / 1e9));
      if (before == 0) return;
      if (before < frames) {
        frames = before;
        n = size_t(before * channels);
        end = core::Instant{std::chrono::nanoseconds(start_ns + int64_t(double(before) * 1e9 / std::max(s.rate, 1.0)))};
      }
    }
  } else if (const int64_t resumed = s.pause->resumed_at_ns.load(); resumed > start_ns - window_ns) {
    // What was captured before the pause's end is dropped with the pause.
    if (begun) {
      edge = Edge::resume;
      cut_ns = resumed;
    } else if (resumed > start_ns) {
      // The source's first sound, judged by its arrival as above.
      const uint64_t early = uint64_t(std::ceil(double(resumed - start_ns) * std::max(s.rate, 1.0) / 1e9));
      if (early >= frames) return;
      data += early * channels;
      n -= size_t(early * channels);
    }
  }
  const uint64_t paused_ms = s.pause->paused_ms.load();
  const uint64_t expected = expected_sample_count(s, n, end);
  WavSink::Held h{std::vector<float>(n), expected, now, paused_ms, edge, cut_ns, start_ns, channels, s.rate};
  for (size_t i = 0; i < n; ++i) h.samples[i] = convert(data[i]);
  auto w = s.sink->writer.lock();
  WavWriter* writer = w.guard ? (**w).get() : nullptr;
  if (!writer) return;  // already finalised
  WavSink& sink = *s.sink;
  const uint64_t before_it = sink.held_samples;
  sink.held_samples += n;
  sink.held.push_back(std::move(h));
  if (sink.samples_written.load() == 0) move_origin_back(s, before_it);
  const double most = double(channels) * std::max(s.rate, 1.0) * std::chrono::duration<double>(kHoldWindow).count();
  while (!sink.held.empty() &&
         (sink.held.front().arrived + kHoldWindow <= now || double(sink.held_samples) > most))
    place_oldest(sink, *writer);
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

core::Result<void> finalise_wav_sink(WavSink& sink) {
  auto w = sink.writer.lock();
  if (!w.guard || !**w) return core::Result<void>();
  while (!sink.held.empty()) place_oldest(sink, ***w);
  auto done = (**w)->finalise();
  **w = nullptr;
  return done;
}

void audio_write_callback(const WriteCallbackState& s, const int16_t* data, size_t n) {
  write_buffer(s, data, n, [](int16_t v) { return float(v) / 32768.0f; });
}

void audio_write_callback_f32(const WriteCallbackState& s, const float* data, size_t n) {
  write_buffer(s, data, n, [](float v) { return v; });
}

}  // namespace recording
