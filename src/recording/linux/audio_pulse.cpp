// The Linux stand-in for WASAPI: PulseAudio through its threaded main loop. The system
// sound is the default sink's monitor source (what loopback capture is on Windows), the
// microphone the default source. Streams are recorded as 32-bit float in the device's
// own channel count and rate; the server converts.
#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "recording/audio_source.h"

namespace recording {

namespace {

// The main loop and its context. Every other Pulse object is used with the loop locked.
class PulseConnection {
 public:
  static std::shared_ptr<PulseConnection> open() {
    auto c = std::shared_ptr<PulseConnection>(new PulseConnection());
    if (!c->loop_) return nullptr;
    c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "OndaraRec");
    if (!c->ctx_) return nullptr;
    pa_context_set_state_callback(c->ctx_, &PulseConnection::on_state, c->loop_);
    if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    pa_threaded_mainloop_set_name(c->loop_, "recording::pulse");
    if (pa_threaded_mainloop_start(c->loop_) < 0) return nullptr;
    c->started_ = true;
    Lock l(*c);
    for (;;) {
      pa_context_state_t s = pa_context_get_state(c->ctx_);
      if (s == PA_CONTEXT_READY) return c;
      if (!PA_CONTEXT_IS_GOOD(s)) return nullptr;
      pa_threaded_mainloop_wait(c->loop_);
    }
  }

  ~PulseConnection() {
    if (ctx_) {
      if (started_) pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      if (started_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
      if (started_) pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
    }
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  class Lock {
   public:
    explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* ctx() const { return ctx_; }
  bool ready() {
    Lock l(*this);
    return pa_context_get_state(ctx_) == PA_CONTEXT_READY;
  }
  pa_threaded_mainloop* loop() const { return loop_; }

  // Waits (loop locked) until the operation is done, then releases it.
  void finish(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }

 private:
  PulseConnection() : loop_(pa_threaded_mainloop_new()) {}
  static void on_state(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

  pa_threaded_mainloop* loop_;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
};

struct Query {
  pa_threaded_mainloop* loop = nullptr;
  std::optional<std::string> name;  // a default device's name, or a sink's monitor
  std::optional<pa_sample_spec> format;
};

void on_server_info(pa_context*, const pa_server_info* i, void* q) {
  auto* query = static_cast<Query*>(q);
  query->name = i && i->default_sink_name ? std::optional<std::string>(i->default_sink_name) : std::nullopt;
  pa_threaded_mainloop_signal(query->loop, 0);
}
void on_source_name(pa_context*, const pa_server_info* i, void* q) {
  auto* query = static_cast<Query*>(q);
  query->name = i && i->default_source_name ? std::optional<std::string>(i->default_source_name) : std::nullopt;
  pa_threaded_mainloop_signal(query->loop, 0);
}
void on_sink_info(pa_context*, const pa_sink_info* i, int eol, void* q) {
  auto* query = static_cast<Query*>(q);
  if (!eol && i && i->monitor_source_name) {
    query->name = i->monitor_source_name;
    query->format = i->sample_spec;
  }
  pa_threaded_mainloop_signal(query->loop, 0);
}
void on_source_info(pa_context*, const pa_source_info* i, int eol, void* q) {
  auto* query = static_cast<Query*>(q);
  if (!eol && i) query->format = i->sample_spec;
  pa_threaded_mainloop_signal(query->loop, 0);
}

class PulseStream : public AudioStream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> c, AudioDataCallback cb) : conn_(std::move(c)), cb_(std::move(cb)) {}
  ~PulseStream() override {
    if (!stream_) return;
    PulseConnection::Lock l(*conn_);
    // Callbacks run with the loop locked: none is running now, and none runs after this.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  core::Result<void> connect(const std::string& source, const StreamConfig& config) {
    PulseConnection::Lock l(*conn_);
    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, config.sample_rate, uint8_t(config.channels)};
    stream_ = pa_stream_new(conn_->ctx(), "OndaraRec", &ss, nullptr);
    if (!stream_) return error();
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, conn_->loop());
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    const uint32_t ms = config.buffer_ms ? config.buffer_ms : 20;
    attr.fragsize = uint32_t(pa_usec_to_bytes(ms * PA_USEC_PER_MSEC, &ss));
    auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return error();
    for (;;) {
      pa_stream_state_t s = pa_stream_get_state(stream_);
      if (s == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(s)) return error();
      pa_threaded_mainloop_wait(conn_->loop());
    }
  }

  core::Result<void> play() override {
    PulseConnection::Lock l(*conn_);
    conn_->finish(pa_stream_cork(stream_, 0, &PulseStream::on_done, conn_->loop()));
    if (pa_stream_is_corked(stream_) == 1) return error();
    return {};
  }

 private:
  core::Result<void> error() const { return core::Err(pa_strerror(pa_context_errno(conn_->ctx()))); }

  static void on_state(pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
  static void on_done(pa_stream*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
  static void on_read(pa_stream* s, size_t, void* self) {
    // A C callback edge: nothing may unwind into the main loop.
    try {
      while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        // A hole (no data) is left to the time line, which fills it with silence.
        if (data) static_cast<PulseStream*>(self)->cb_(data, bytes / sizeof(float));
        pa_stream_drop(s);
      }
    } catch (...) {
    }
  }

  std::shared_ptr<PulseConnection> conn_;
  AudioDataCallback cb_;
  pa_stream* stream_ = nullptr;
};

class PulseDevice : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<PulseConnection> c, std::string source, pa_sample_spec format)
      : conn_(std::move(c)), source_(std::move(source)), format_(format) {}

  core::Result<StreamConfig> default_config() override {
    return StreamConfig{uint16_t(format_.channels), format_.rate, SampleFormat::f32};
  }

  core::Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config,
                                                                AudioDataCallback on_data) override {
    auto s = std::make_unique<PulseStream>(conn_, std::move(on_data));
    auto r = s->connect(source_, config);
    if (!r) return core::Err(r.error());
    return std::unique_ptr<AudioStream>(std::move(s));
  }

 private:
  std::shared_ptr<PulseConnection> conn_;
  std::string source_;
  pa_sample_spec format_;
};

class PulseHost : public AudioHost {
 public:
  explicit PulseHost(std::shared_ptr<PulseConnection> c) : conn_(std::move(c)) {}

  std::unique_ptr<AudioDevice> default_output_device() override {
    if (!conn_) return nullptr;
    PulseConnection::Lock l(*conn_);
    Query q{conn_->loop(), {}, {}};
    conn_->finish(pa_context_get_server_info(conn_->ctx(), on_server_info, &q));
    if (!q.name) return nullptr;
    std::string sink = *q.name;
    q.name.reset();
    conn_->finish(pa_context_get_sink_info_by_name(conn_->ctx(), sink.c_str(), on_sink_info, &q));
    if (!q.name || !q.format) return nullptr;
    return std::make_unique<PulseDevice>(conn_, *q.name, *q.format);
  }

  std::unique_ptr<AudioDevice> default_input_device() override {
    if (!conn_) return nullptr;
    PulseConnection::Lock l(*conn_);
    Query q{conn_->loop(), {}, {}};
    conn_->finish(pa_context_get_server_info(conn_->ctx(), on_source_name, &q));
    if (!q.name) return nullptr;
    conn_->finish(pa_context_get_source_info_by_name(conn_->ctx(), q.name->c_str(), on_source_info, &q));
    if (!q.format) return nullptr;
    return std::make_unique<PulseDevice>(conn_, *q.name, *q.format);
  }

 private:
  std::shared_ptr<PulseConnection> conn_;  // null when no server answered
};

// The server a new connection would reach, as the environment names it.
std::string server_key() {
  std::string key;
  for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR", "PULSE_COOKIE"}) {
    const char* v = std::getenv(name);
    key += v ? v : "";
    key += '\n';
  }
  return key;
}

// One connection for the whole program, made ahead of the first take: on a busy machine
// connecting takes a good part of a second, which a take's first words would pay. It is
// made again when the server went away or the environment names another one.
std::shared_ptr<PulseConnection> shared_connection() {
  struct Cache {
    std::mutex mu;
    std::shared_ptr<PulseConnection> conn;
    std::string key;
  };
  // Never destroyed: the loop's thread must not be stopped by the exit's destructors.
  static Cache* cache = new Cache;
  const std::string key = server_key();
  std::lock_guard<std::mutex> l(cache->mu);
  if (cache->conn && cache->key == key && cache->conn->ready()) return cache->conn;
  cache->conn = PulseConnection::open();
  cache->key = key;
  return cache->conn;
}

}  // namespace

void warm_audio_host() { (void)shared_connection(); }

// A monitor source stamps its buffers like any other source: no extra delay to make up.
int64_t system_sound_lead_ms() { return 0; }

std::unique_ptr<AudioHost> make_audio_host() { return std::make_unique<PulseHost>(shared_connection()); }

}  // namespace recording
