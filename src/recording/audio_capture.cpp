#include "recording/audio_capture.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "recording/audio_mix.h"
#include "recording/audio_source.h"
#include "recording/take_files.h"
#include "recording/track_file.h"
#include "recording/wav_timeline.h"

namespace recording {

namespace {

// Fewer samples than this (0.1 s of 48 kHz stereo) is a source that delivered nothing.
constexpr uint64_t kMinKeptSamples = 9600;
// How often the recorder looks for sources whose first sound came in.
constexpr auto kRecipePeriod = std::chrono::milliseconds(250);

}  // namespace

struct AudioShared {
  std::shared_ptr<PauseShare> pause = std::make_shared<PauseShare>();

  std::mutex mu;  // guards stop and result
  std::condition_variable cv;
  bool stop = false;
  std::vector<WavInfo> result;
  bool tried = false;                 // the sources asked for have been opened or given up
  std::vector<std::string> failures;  // one sentence for each that could not be opened
};

namespace {

struct OpenSource {
  std::shared_ptr<WavSink> sink;
  std::unique_ptr<AudioStream> stream;
};

std::optional<OpenSource> open_source(AudioDevice& device, const std::string& path, bool is_mic,
                                      const std::shared_ptr<PauseShare>& pause) {
  auto config = device.default_config();
  if (!config) return std::nullopt;
  if (config->format != SampleFormat::i16 && config->format != SampleFormat::f32) return std::nullopt;
  auto writer = WavWriter::create(core::u8path(path), config->channels, config->sample_rate);
  if (!writer) return std::nullopt;

  auto sink = std::make_shared<WavSink>();
  sink->path = path;
  sink->is_mic = is_mic;
  **sink->writer.lock() = std::move(*writer);
  WriteCallbackState state{pause, std::max<uint16_t>(config->channels, 1),
                           std::max(double(config->sample_rate), 1.0), sink};
  AudioDataCallback on_data;
  if (config->format == SampleFormat::i16) {
    on_data = [state](const void* d, size_t n) { audio_write_callback(state, static_cast<const int16_t*>(d), n); };
  } else {
    on_data = [state](const void* d, size_t n) { audio_write_callback_f32(state, static_cast<const float*>(d), n); };
  }
  auto stream = device.build_input_stream(*config, std::move(on_data));
  if (!stream) {
    (void)(**sink->writer.lock())->finalise();
    **sink->writer.lock() = nullptr;
    core::remove_quietly(path);
    return std::nullopt;
  }
  // A stream that does not start delivers nothing; its file is dropped at the end.
  (void)(*stream)->play();
  return OpenSource{std::move(sink), std::move(*stream)};
}

// Milliseconds of the take from its start to the source's first sound; none before it.
std::optional<uint64_t> first_sound_delay(WavSink& sink, core::Instant start) {
  auto g = sink.first_buffer.lock();
  if (!g || !**g) return std::nullopt;
  // On the take's own clock: pauses before the first sound are not part of its delay.
  const uint64_t since_start = (**g)->at.millis_since(start);
  return since_start > (**g)->paused_ms ? since_start - (**g)->paused_ms : 0;
}

void audio_recorder(const std::shared_ptr<AudioShared>& shared, const std::string& take_path, bool microphone,
                    bool system, core::Instant start) {
  auto host = open_audio_host();
  std::vector<OpenSource> sources;
  std::vector<std::string> failures;
  if (system) {
    std::unique_ptr<AudioDevice> dev = host ? host->default_output_device() : nullptr;
    auto s = dev ? open_source(*dev, wav_path(take_path, false), false, shared->pause) : std::nullopt;
    if (s) sources.push_back(std::move(*s));
    else failures.push_back(kSystemSoundFailedText);
  }
  if (microphone) {
    std::unique_ptr<AudioDevice> dev = host ? host->default_input_device() : nullptr;
    auto s = dev ? open_source(*dev, wav_path(take_path, true), true, shared->pause) : std::nullopt;
    if (s) sources.push_back(std::move(*s));
    else failures.push_back(kMicFailedText);
  }
  {
    std::lock_guard<std::mutex> l(shared->mu);
    shared->tried = true;
    shared->failures = std::move(failures);
  }
  shared->cv.notify_all();

  // As each source's first sound comes in its delay is known: the recipe of the mix goes
  // beside the take at once (the latency still unknown, -1), so that a take cut off by a
  // crash keeps its sound for the recovery. The finish writes it again, complete.
  {
    size_t noted = 0;
    std::unique_lock<std::mutex> l(shared->mu);
    while (!shared->cv.wait_for(l, kRecipePeriod, [&] { return shared->stop; })) {
      l.unlock();
      std::vector<WavInfo> begun;
      for (auto& s : sources)
        if (auto delay = first_sound_delay(*s.sink, start)) begun.push_back({s.sink->path, s.sink->is_mic, *delay});
      if (begun.size() > noted &&
          write_side_file(pending_mix_path(take_path), serialize_mux_pendente({-1, begun})).ok())
        noted = begun.size();
      l.lock();
    }
  }
  // No callback runs once the streams are gone, so no one writes into a finalised file.
  for (auto& s : sources) s.stream.reset();

  std::vector<WavInfo> kept;
  for (auto& s : sources) {
    (void)finalise_wav_sink(*s.sink);
    const uint64_t delay_ms = first_sound_delay(*s.sink, start).value_or(0);
    if (s.sink->samples_written.load() < kMinKeptSamples) {
      core::remove_quietly(s.sink->path);
      continue;
    }
    kept.push_back({s.sink->path, s.sink->is_mic, delay_ms});
  }
  std::lock_guard<std::mutex> l(shared->mu);
  shared->result = std::move(kept);
}

}  // namespace

AudioCapture::AudioCapture(std::shared_ptr<AudioShared> shared, RecThread recorder)
    : shared_(std::move(shared)), recorder_(std::move(recorder)) {}
AudioCapture::AudioCapture(AudioCapture&&) noexcept = default;
AudioCapture& AudioCapture::operator=(AudioCapture&& o) noexcept {
  if (this != &o) {
    stop_and_join();
    shared_ = std::move(o.shared_);
    recorder_ = std::move(o.recorder_);
  }
  return *this;
}
AudioCapture::~AudioCapture() { stop_and_join(); }

void AudioCapture::stop_and_join() {
  if (!shared_) return;
  {
    std::lock_guard<std::mutex> l(shared_->mu);
    shared_->stop = true;
  }
  shared_->cv.notify_all();
  if (recorder_.joinable()) (void)recorder_.join();
}

std::optional<AudioCapture> start_audio_recorder(bool microphone, bool system, const std::string& take_path,
                                                 core::Instant start) {
  if (!microphone && !system) return std::nullopt;
  auto shared = std::make_shared<AudioShared>();
  RecThread t = RecThread::start("recording::audio", [shared, take_path, microphone, system, start] {
    audio_recorder(shared, take_path, microphone, system, start);
  });
  return AudioCapture(std::move(shared), std::move(t));
}

void mark_paused(AudioCapture& a, std::optional<core::Instant> at) {
  if (!a.shared_) return;
  auto& p = *a.shared_->pause;
  const core::Instant from = at ? *at : core::clock().now();
  p.paused_at_ns.store(from.since_origin.count());
  p.paused.store(true);
  if (auto g = p.pause_start.lock()) **g = from;
}

void add_paused_time(AudioCapture& a, core::Instant at) {
  if (!a.shared_) return;
  auto& p = *a.shared_->pause;
  if (auto g = p.pause_start.lock()) {
    if (auto ps = std::exchange(**g, std::nullopt)) p.paused_ms.fetch_add(at.millis_since(*ps));
  }
  p.resumed_at_ns.store(at.since_origin.count());
  p.paused.store(false);
  p.paused_at_ns.store(std::numeric_limits<int64_t>::max());
}

std::vector<std::string> audio_open_failures(AudioCapture& a, std::chrono::milliseconds wait) {
  if (!a.shared_) return {};
  std::unique_lock<std::mutex> l(a.shared_->mu);
  a.shared_->cv.wait_for(l, wait, [&] { return a.shared_->tried; });
  return a.shared_->failures;
}

std::vector<WavInfo> stop_audio_recorder(AudioCapture&& a) {
  AudioCapture owned(std::move(a));
  if (!owned.shared_) return {};
  owned.stop_and_join();  // a recorder that panicked leaves the list empty
  std::lock_guard<std::mutex> l(owned.shared_->mu);
  auto out = std::move(owned.shared_->result);
  owned.shared_.reset();
  return out;
}

namespace {
std::mutex g_host_mu;  // guards g_host_maker
std::function<std::unique_ptr<AudioHost>()> g_host_maker;
}  // namespace

std::unique_ptr<AudioHost> open_audio_host() {
  std::function<std::unique_ptr<AudioHost>()> maker;
  {
    std::lock_guard<std::mutex> l(g_host_mu);
    maker = g_host_maker;
  }
  return maker ? maker() : make_audio_host();
}

void install_audio_host_maker(std::function<std::unique_ptr<AudioHost>()> maker) {
  std::lock_guard<std::mutex> l(g_host_mu);
  g_host_maker = std::move(maker);
}

}  // namespace recording
