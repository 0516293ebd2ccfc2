#include "recording/audio_capture.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "recording/audio_adapt.h"
#include "recording/audio_mix.h"
#include "recording/audio_source.h"
#include "recording/take_files.h"
#include "recording/track_file.h"
#include "recording/wav_timeline.h"

namespace recording {

namespace {

// Fewer samples than this (0.1 s of 48 kHz stereo) is a source that delivered nothing.
constexpr uint64_t kMinKeptSamples = 9600;
// How often the recorder looks for sources whose first sound came in, and for devices
// that changed or stopped.
constexpr auto kRecipePeriod = std::chrono::milliseconds(250);
// How often a source whose device could not be reopened is tried again.
constexpr auto kReopenRetry = std::chrono::seconds(2);

}  // namespace

struct AudioShared {
  std::shared_ptr<PauseShare> pause = std::make_shared<PauseShare>();

  std::mutex mu;  // guards stop and result
  std::condition_variable cv;
  bool stop = false;
  std::vector<WavInfo> result;
  bool tried = false;                 // the sources asked for have been opened or given up
  std::vector<std::string> failures;  // one sentence for each that could not be opened
  std::vector<std::string> losses;    // one for each that stopped during the take
};

namespace {

struct OpenSource {
  std::shared_ptr<WavSink> sink;
  std::unique_ptr<AudioStream> stream;  // none while its device is away
  bool output = false;                  // the default output (loopback), else the default input
  StreamConfig file;                    // the WAV file's format, fixed by the first device
  uint64_t seen_changes = 0;            // the host's count of default-device changes it follows
  bool lost = false;                    // a stream stopped and none could be opened since
  bool ever_lost = false;
  core::Instant retry_at{};
};

bool usable_format(SampleFormat f) { return f == SampleFormat::i16 || f == SampleFormat::f32; }

// A stream on `device` writing into the source's file, its samples brought to the file's
// format when the device's differs; none when it cannot be opened or started.
std::unique_ptr<AudioStream> open_stream(AudioDevice& device, const OpenSource& s,
                                         const std::shared_ptr<PauseShare>& pause) {
  auto config = device.default_config();
  if (!config || !usable_format(config->format)) return nullptr;
  WriteCallbackState state{pause, std::max<uint16_t>(s.file.channels, 1), std::max(double(s.file.sample_rate), 1.0),
                           s.sink};
  AudioDataCallback on_data;
  const bool same = config->channels == s.file.channels && config->sample_rate == s.file.sample_rate;
  if (same && config->format == SampleFormat::i16) {
    on_data = [state](const void* d, size_t n) { audio_write_callback(state, static_cast<const int16_t*>(d), n); };
  } else if (same) {
    on_data = [state](const void* d, size_t n) { audio_write_callback_f32(state, static_cast<const float*>(d), n); };
  } else {
    // Runs on the audio API's one thread of this stream: the adapter is its own.
    auto adapter = std::make_shared<SampleAdapter>(config->channels, config->sample_rate, s.file.channels,
                                                   s.file.sample_rate);
    const bool i16 = config->format == SampleFormat::i16;
    on_data = [state, adapter, i16](const void* d, size_t n) {
      std::vector<float> in, out;
      const float* f = static_cast<const float*>(d);
      if (i16) {
        in.resize(n);
        const int16_t* v = static_cast<const int16_t*>(d);
        for (size_t i = 0; i < n; ++i) in[i] = float(v[i]) / 32768.0f;
        f = in.data();
      }
      adapter->convert(f, n, out);
      if (!out.empty()) audio_write_callback_f32(state, out.data(), out.size());
    };
  }
  auto stream = device.build_input_stream(*config, std::move(on_data));
  if (!stream) return nullptr;
  // A stream that does not start delivers nothing; its file is dropped at the end.
  (void)(*stream)->play();
  return std::move(*stream);
}

std::optional<OpenSource> open_source(AudioDevice& device, const std::string& path, bool is_mic,
                                      const std::shared_ptr<PauseShare>& pause) {
  auto config = device.default_config();
  if (!config || !usable_format(config->format)) return std::nullopt;
  auto writer = WavWriter::create(core::u8path(path), config->channels, config->sample_rate);
  if (!writer) return std::nullopt;

  OpenSource s;
  s.sink = std::make_shared<WavSink>();
  s.sink->path = path;
  s.sink->is_mic = is_mic;
  **s.sink->writer.lock() = std::move(*writer);
  s.output = !is_mic;
  s.file = *config;
  s.stream = open_stream(device, s, pause);
  if (!s.stream) {
    (void)(**s.sink->writer.lock())->finalise();
    **s.sink->writer.lock() = nullptr;
    core::remove_quietly(path);
    return std::nullopt;
  }
  return s;
}

// Follows the system's default device: a new default, or a stream that stopped, is
// reopened on the device the system now names, into the same file; the time without a
// device becomes silence on the file's time line. Gives the sentence for a source that
// stopped and could not be reopened, once.
std::optional<std::string> follow_default_device(AudioHost& host, OpenSource& s,
                                                 const std::shared_ptr<PauseShare>& pause, core::Instant now) {
  const uint64_t changes = host.default_device_changes(s.output);
  const bool changed = changes != s.seen_changes;
  const bool stopped = s.stream && s.stream->failed();
  const bool retry = s.lost && now >= s.retry_at;
  if (!changed && !stopped && !retry) return std::nullopt;
  s.seen_changes = changes;
  s.stream.reset();  // its callbacks end here, before another writes into the file
  std::unique_ptr<AudioDevice> dev = s.output ? host.default_output_device() : host.default_input_device();
  if (dev) s.stream = open_stream(*dev, s, pause);
  if (s.stream) {
    s.lost = false;
    return std::nullopt;
  }
  s.retry_at = now + kReopenRetry;
  if (s.lost) return std::nullopt;
  s.lost = true;
  if (s.ever_lost) return std::nullopt;
  s.ever_lost = true;
  return std::string(s.output ? kSystemSoundLostText : kMicLostText);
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
  // Each source's count of default-device changes is read before its device is chosen: a
  // change while the device opens is then followed, where read after it was missed.
  if (system) {
    const uint64_t changes = host ? host->default_device_changes(true) : 0;
    std::unique_ptr<AudioDevice> dev = host ? host->default_output_device() : nullptr;
    auto s = dev ? open_source(*dev, wav_path(take_path, false), false, shared->pause) : std::nullopt;
    if (s) {
      s->seen_changes = changes;
      sources.push_back(std::move(*s));
    }
    else failures.push_back(kSystemSoundFailedText);
  }
  if (microphone) {
    const uint64_t changes = host ? host->default_device_changes(false) : 0;
    std::unique_ptr<AudioDevice> dev = host ? host->default_input_device() : nullptr;
    auto s = dev ? open_source(*dev, wav_path(take_path, true), true, shared->pause) : std::nullopt;
    if (s) {
      s->seen_changes = changes;
      sources.push_back(std::move(*s));
    }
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
  // crash keeps its sound for the recovery. The finish writes it again, complete. A
  // source's start may still move back in its first half second (see the time line), so
  // the recipe is written again whenever what it would say changes.
  {
    std::vector<WavInfo> noted;
    std::unique_lock<std::mutex> l(shared->mu);
    while (!shared->cv.wait_for(l, kRecipePeriod, [&] { return shared->stop; })) {
      l.unlock();
      if (host) {
        std::vector<std::string> lost;
        for (auto& src : sources)
          if (auto sentence = follow_default_device(*host, src, shared->pause, core::clock().now()))
            lost.push_back(std::move(*sentence));
        if (!lost.empty()) {
          std::lock_guard<std::mutex> g(shared->mu);
          shared->losses.insert(shared->losses.end(), lost.begin(), lost.end());
        }
      }
      std::vector<WavInfo> begun;
      for (auto& s : sources)
        if (auto delay = first_sound_delay(*s.sink, start)) begun.push_back({s.sink->path, s.sink->is_mic, *delay});
      if (begun != noted && write_side_file(pending_mix_path(take_path), serialize_mux_pendente({-1, begun})).ok())
        noted = std::move(begun);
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

AudioCapture::AudioCapture(std::shared_ptr<AudioShared> shared, core::Thread recorder)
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
  core::Thread t = core::Thread::start("recording::audio", [shared, take_path, microphone, system, start] {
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

std::vector<WavInfo> stop_audio_recorder(AudioCapture&& a, std::vector<std::string>* losses) {
  AudioCapture owned(std::move(a));
  if (!owned.shared_) return {};
  owned.stop_and_join();  // a recorder that panicked leaves the list empty
  std::lock_guard<std::mutex> l(owned.shared_->mu);
  if (losses) *losses = owned.shared_->losses;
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
