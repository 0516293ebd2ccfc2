/*
 * Runs recording takes as separate processes, kills them on a measured schedule, and turns media
 * files into numbers a test can compare. External tools go through one helper that collects their
 * output, which is then read as JSON, raw samples or log text. Takes are child processes that
 * report their capture's process id on standard output, so that the capture can be watched or
 * killed apart from its parent. The rest acts on the X display named by the environment: it paints
 * the root window, moves and clicks the pointer, and flashes the screen when a loud sound is
 * heard, timing the delay against the audio stream's own frame count.
 */
#include "take_checks.h"

#include <functional>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/process.h"
#include "recording/audio_source.h"

namespace testsupport {

namespace {

// Empty only when the run itself fails. A program that ran and exited with an error still gives an
// Output, so callers check its status. With err_too the error stream is mixed into the output,
// which would spoil JSON or raw samples.
std::optional<core::Output> capture(const std::string& program, std::vector<std::string> args, bool err_too) {
  core::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.err_into_out = err_too;
  auto r = core::run_capture(o);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

namespace {

// Alive and still an ffmpeg: a zombie or a reused id counts as gone.
bool ffmpeg_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name sits in parentheses and may itself contain one, so the last one is sought;
  // the state letter is two places after it, as the S in "123 (ffmpeg) S 1". A process that is
  // gone leaves the text empty, and the answer is false.
  auto close = text.rfind(')');
  return text.find("(ffmpeg)") != std::string::npos && close != std::string::npos && close + 2 < text.size() &&
         text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}  // namespace

// Blocks until the child has printed one line, its capture's process id, or closed its output. On
// failure the child pointer stays empty and error says why; on success the caller owns the running
// child.
TakeChild start_take_child(const std::filesystem::path& take, const std::vector<std::string>& options,
                           bool with_input) {
  TakeChild t;
  core::SpawnOptions o;
  o.program = RECORDING_TAKE_CHILD;
  o.args = {core::path_utf8(take)};
  o.args.insert(o.args.end(), options.begin(), options.end());
  if (with_input) o.in = core::Stdio::pipe();
  o.out = core::Stdio::pipe();
  auto child = core::spawn(o);
  if (!child) {
    t.error = child.error();
    return t;
  }
  auto out = (*child)->take_stdout();
  std::string line;
  // Reading one byte at a time lets the loop end at the newline instead of waiting for a fuller
  // buffer while the take goes on.
  for (char c = 0; line.find('\n') == std::string::npos;) {
    auto r = out->read(&c, 1);
    if (!r || *r == 0) break;
    line += c;
  }
  if (line.empty()) {
    (void)(*child)->kill();
    t.error = "the take did not start";
    return t;
  }
  t.capture_pid = int(std::stoul(line));
  t.child = std::move(*child);
  return t;
}

// Two clocks run here: since_asked_ counts from before the spawn, and recorded_ from when the
// process id arrived, so the first also includes the start-up time.
KilledTake::KilledTake(const std::filesystem::path& take, std::chrono::milliseconds run, bool smooth,
                       const std::function<void()>& while_recording, bool capture_too) {
  const auto asked = std::chrono::steady_clock::now();
  TakeChild started = start_take_child(take, smooth ? std::vector<std::string>{"smooth"} : std::vector<std::string>{});
  if (!started.child) {
    error_ = started.error;
    return;
  }
  auto& child = started.child;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t ffmpeg = pid_t(started.capture_pid);
  if (while_recording) while_recording();
  // The deadline is fixed from t0, so time spent in while_recording counts towards run; a callback
  // that takes longer than run is followed by the kill at once.
  std::this_thread::sleep_until(t0 + run);
  // The program and its capture end at once, as in a crash or a power loss; or the
  // program alone, and its capture must follow it.
  (void)child->kill();
  const auto killed = std::chrono::steady_clock::now();
  // The id must be positive: kill with 0 would signal the test's own process group.
  if (capture_too && ffmpeg > 0) ::kill(ffmpeg, SIGKILL);
  recorded_ = std::chrono::duration<double>(killed - t0).count();
  since_asked_ = std::chrono::duration<double>(killed - asked).count();
  (void)child->wait();
  if (!capture_too && ffmpeg > 0) {
    // The capture gets five seconds to end by itself. Only then is capture_lived_ set, to within
    // about one polling step; a capture still running is killed and the field is left as it was.
    while (ffmpeg_runs(ffmpeg) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ffmpeg_runs(ffmpeg))
      ::kill(ffmpeg, SIGKILL);
    else
      capture_lived_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

bool run_tool(const std::string& program, const std::vector<std::string>& args) {
  auto r = capture(program, args, true);
  return r && r->status.success();
}

core::json::Json take_start_args(const std::string& take, const janelas::MonitorGeom& m, bool smooth,
                                 const core::json::Json& region, bool audio) {
  using core::json::Json;
  return Json{{"path", take},
              {"fps", 30},
              {"monitor", Json{{"adapter", m.adapter}, {"output", m.output}, {"x", m.x}, {"y", m.y}, {"w", m.w}, {"h", m.h}}},
              {"smooth", smooth},
              {"region", region},
              {"janela", nullptr},
              {"audioMic", audio},
              {"audioSystem", audio}};
}

// A failed probe or unreadable JSON returns the default info. For each kind the first stream
// counts and later ones are ignored.
StreamsInfo probe_streams(const std::string& path) {
  StreamsInfo info;
  auto r = capture("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,duration:format=duration", "-of", "json", path},
                   false);
  if (!r || !r->status.success()) return info;
  auto j = core::json::parse_payload(r->out);
  if (!j) return info;
  for (const auto& s : (*j)["streams"]) {
    std::string type = s.value("codec_type", "");
    // ffprobe writes durations as JSON strings, hence the conversion; a stream without one counts
    // as 0 seconds.
    const double d = std::stod(s.value("duration", std::string("0")));
    if (type == "video" && !info.video) info.video = true, info.video_s = d;
    if (type == "audio" && !info.audio) info.audio = true, info.audio_s = d;
  }
  if (j->contains("format")) info.duration_s = std::stod((*j)["format"].value("duration", std::string("0")));
  return info;
}

// Samples come back at 48000 per second in one channel, so index / 48000 is the time in seconds,
// which first_loud_instant relies on. A failed decode gives an empty list.
std::vector<float> decode_audio_mono(const std::string& path) {
  auto r = capture("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"},
                   false);
  if (!r || !r->status.success()) return {};
  std::vector<float> out(r->out.size() / 4);
  std::memcpy(out.data(), r->out.data(), out.size() * 4);
  return out;
}

// A from_s of 0.5 starts at sample 24000, and a hit at sample 36000 returns 0.75. Negative starts
// are clamped to 0, and a start past the end finds nothing.
std::optional<double> first_loud_instant(const std::vector<float>& mono, float threshold, double from_s) {
  for (size_t i = size_t(std::max(0.0, from_s) * 48000); i < mono.size(); ++i)
    if (std::fabs(mono[i]) > threshold) return double(i) / 48000.0;
  return std::nullopt;
}

// showinfo logs each frame to the error stream at info level, so both that verbosity and the
// merged output are needed. The exit status is not consulted: frames logged before a failure are
// still returned.
std::vector<FrameLight> frame_brightness(const std::string& path) {
  auto r = capture("ffmpeg", {"-v", "info", "-i", path, "-map", "0:v:0", "-vf", "scale=32:18,format=gray,showinfo", "-f",
                              "null", "-"},
                   true);
  std::vector<FrameLight> out;
  if (!r) return out;
  // The dot does not cross a line break, so a time and its mean come from the same log line:
  // "pts_time:0.5 ... mean:[128" gives 0.5 and 128.
  static const std::regex line(R"(pts_time:\s*([0-9.eE+-]+).*?mean:\[(\d+))");
  for (auto it = std::sregex_iterator(r->out.begin(), r->out.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  return out;
}

// Repeats level in red, green and blue, so 128 becomes 0x808080; it must stay within 0 to 255 or
// it spills into the next channel. Setting the background alone repaints nothing, hence the clear.
bool paint_root(unsigned long level) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XSetWindowBackground(d, DefaultRootWindow(d), (level << 16) | (level << 8) | level);
  XClearWindow(d, DefaultRootWindow(d));
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

struct XPointer::Impl {
  Display* d = nullptr;
};

XPointer::XPointer() : impl_(std::make_unique<Impl>()) { impl_->d = XOpenDisplay(nullptr); }
XPointer::~XPointer() {
  if (impl_->d) XCloseDisplay(impl_->d);
}

// The position is read back after the sync, so true means the pointer really is there; a point
// outside the screen, where the server holds the pointer at the edge, gives false.
bool XPointer::move(int x, int y) {
  if (!impl_->d) return false;
  XTestFakeMotionEvent(impl_->d, -1, x, y, 0);
  XSync(impl_->d, False);
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(impl_->d, DefaultRootWindow(impl_->d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return rx == x && ry == y;
}

bool XPointer::click(unsigned button) {
  if (!impl_->d) return false;
  XTestFakeButtonEvent(impl_->d, button, True, 0);
  XTestFakeButtonEvent(impl_->d, button, False, 0);
  XSync(impl_->d, False);
  return true;
}

// frames and anchor belong to the stream callback alone and take no lock; flashed and late_s are
// atomic because the test reads them while the stream runs.
struct FlashOnSound::Impl {
  std::unique_ptr<recording::AudioHost> host;
  std::unique_ptr<recording::AudioStream> stream;
  std::mutex mu;  // guards display
  Display* display = nullptr;
  int x = 0, y = 0;
  std::atomic<bool> flashed{false};
  // The stream's own clock: the earliest any frame so far could have been heard, by the
  // callback that came least late, and how far behind that the flash came.
  uint64_t frames = 0;
  std::optional<std::chrono::steady_clock::time_point> anchor;
  std::atomic<double> late_s{0.0};
};

// Any missing piece, be it display, device, configuration or a stream that plays, leaves stream
// empty, which is what ok() reports.
FlashOnSound::FlashOnSound(int x, int y) : impl_(std::make_unique<Impl>()) {
  impl_->x = x;
  impl_->y = y;
  impl_->display = XOpenDisplay(nullptr);
  impl_->host = recording::make_audio_host();
  auto dev = impl_->host ? impl_->host->default_output_device() : nullptr;
  if (!dev || !impl_->display) return;
  auto config = dev->default_config();
  if (!config) return;
  Impl* impl = impl_.get();
  const uint32_t rate = config->sample_rate ? config->sample_rate : 48000;
  const size_t channels = config->channels ? config->channels : 1;
  auto stream = dev->build_input_stream(*config, [impl, rate, channels](const void* data, size_t n) {
    if (impl->flashed.load()) return;
    using clock = std::chrono::steady_clock;
    const auto now = clock::now();
    const auto at_frame = [rate](uint64_t frame) {
      return std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(double(frame) / rate));
    };
    const uint64_t before = impl->frames;
    impl->frames += n / channels;
    // Each callback estimates when frame 0 was heard, and the earliest estimate wins. At 48000 Hz,
    // 4800 frames by 0.15 s suggest 0.05 s; 9600 by 0.22 s suggest 0.02 s, which replaces it.
    const auto start = now - at_frame(impl->frames);
    if (!impl->anchor || start < *impl->anchor) impl->anchor = start;
    const float* f = static_cast<const float*>(data);
    for (size_t i = 0; i < n; ++i) {
      if (std::fabs(f[i]) > 0.5f) {
        std::lock_guard<std::mutex> l(impl->mu);
        Window root = DefaultRootWindow(impl->display);
        XSetWindowBackground(impl->display, root, 0xFFFFFF);
        XClearWindow(impl->display, root);
        XTestFakeMotionEvent(impl->display, -1, impl->x, impl->y, 0);
        XFlush(impl->display);
        // Samples are interleaved, so with two channels, 4800 frames before and i = 201, the loud
        // frame is 4800 + 100 = 4900.
        const auto heard = *impl->anchor + at_frame(before + i / channels);
        // Stored before flashed, so whoever sees flashed() true also reads the final delay.
        impl->late_s.store(std::chrono::duration<double>(clock::now() - heard).count());
        impl->flashed.store(true);
        return;
      }
    }
  });
  if (stream && (*stream)->play()) impl_->stream = std::move(*stream);
}

FlashOnSound::~FlashOnSound() {
  // The stream goes first because its callback uses the display and this state; closing the
  // display earlier could pull it from under a running callback.
  impl_->stream.reset();
  impl_->host.reset();
  if (impl_->display) XCloseDisplay(impl_->display);
}

bool FlashOnSound::ok() const { return impl_->stream != nullptr; }
bool FlashOnSound::flashed() const { return impl_->flashed.load(); }
double FlashOnSound::late_s() const { return impl_->late_s.load(); }

bool make_video(const std::string& path, double seconds, bool fragmented) {
  std::vector<std::string> args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=30:duration=" + std::to_string(seconds),
                                "-c:v", "libx264", "-pix_fmt", "yuv420p"};
  // A keyframe every 15 frames at 30 fps starts a new fragment each half second, so a 2 second
  // video has four. The index header is written up front, which keeps a file cut short readable up
  // to its last whole fragment.
  if (fragmented) args.insert(args.end(), {"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-g", "15"});
  args.push_back(path);
  return run_tool("ffmpeg", args);
}

// amplitude is the peak of the sine, and float samples store it without rounding to integer steps.
bool make_tone_wav(const std::string& path, double seconds, double amplitude, int hz) {
  return run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                             "aevalsrc=" + std::to_string(amplitude) + "*sin(2*PI*" + std::to_string(hz) +
                                 "*t):s=48000:c=stereo:d=" + std::to_string(seconds),
                             "-c:a", "pcm_f32le", path});
}

}  // namespace testsupport
