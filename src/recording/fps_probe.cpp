/*
 * Measures whether this machine can record a monitor at a given rate by really recording it for a
 * few seconds into a temporary clip. The calling thread starts ffmpeg, sleeps and stops it, while
 * a second thread reads ffmpeg's standard output and turns its key=value lines into counts. Those
 * counts belong to the reader until it is joined; only then are they copied and judged. Parsing
 * and verdict touch no process, so they also work on plain text and numbers.
 */
#include "recording/fps_probe.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/process_id.h"
#include "core/text.h"
#include "recording/capture_args.h"
#include "recording/capture_start.h"
#include "recording/ffmpeg_encoder.h"
#include "core/thread.h"

namespace recording {

using core::json::Json;

namespace {

// Accepts one leading plus, which from_chars would refuse, then digits only. An empty text or a
// number beyond 64 bits gives none.
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "1.02x" gives 1.02; a text that is not wholly a number, such as "N/A", gives none.
std::optional<double> parse_speed(std::string_view s) {
  while (!s.empty() && s.back() == 'x') s.remove_suffix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The caller must have matched `key` first, since substr throws when the line is shorter than it.
// Trimming matters because ffmpeg pads some values with spaces.
std::string after(std::string_view line, std::string_view key) {
  return std::string(core::trim_unicode_ws(line.substr(key.size())));
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Fixed two decimals without the process locale (a GTK program runs in the user's).
std::string two_decimals(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf, end) : std::string("0.00");
}

FpsProbeResult failed(std::string reason) {
  FpsProbeResult r;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

// Each report overwrites the one before, and a value that does not parse leaves the last good one
// standing.
void fps_probe_line(FpsProbeCounts& c, std::string_view line) {
  if (starts_with(line, "drop_frames=")) {
    if (auto v = parse_u64(after(line, "drop_frames="))) c.dropped = *v;
  } else if (starts_with(line, "speed=")) {
    if (auto v = parse_speed(after(line, "speed="))) c.speed = *v;
  } else if (starts_with(line, "frame=")) {
    if (auto v = parse_u64(after(line, "frame="))) c.frames = *v;
  }
}

FpsProbeCounts fps_probe_pipe_reader(core::PipeReader& out) {
  FpsProbeCounts c;
  std::vector<char> buf(8192);
  std::string partial;
  for (;;) {
    auto n = out.read(buf.data(), buf.size());
    // A read error ends the loop like the end of the stream, keeping what was counted so far.
    if (!n || *n == 0) break;
    partial.append(buf.data(), *n);
    size_t nl;
    // A read may end in the middle of a line, so the tail stays in `partial` until its newline
    // comes.
    while ((nl = partial.find('\n')) != std::string::npos) {
      std::string_view line(partial.data(), nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      fps_probe_line(c, line);
      // `line` points into `partial`, so the erase has to come after the parsing.
      partial.erase(0, nl + 1);
    }
  }
  return c;
}

FpsProbeResult fps_probe_verdict(uint32_t fps, const FpsProbeCounts& c) {
  FpsProbeResult r;
  // The 4.0 is the length of the capture in seconds and must change together with the sleep in
  // probe_native_fps_job. At 60 fps 240 frames are expected, so 228 give 0.95 and just pass.
  r.ratio = fps == 0 ? 0.0 : double(c.frames) / (double(fps) * 4.0);
  r.speed = c.speed;
  r.dropped = c.dropped;
  const std::string pct = std::to_string(std::llround(100.0 * r.ratio));
  // A speed that was never reported stays 0 and fails here. When several limits are missed, the
  // reason names dropped frames first, then missing frames, then speed.
  if (c.dropped == 0 && r.ratio >= 0.95 && r.speed >= 0.9) {
    r.ok = true;
    r.reason = pct + "% dos quadros, sem perdas (" + two_decimals(r.speed) + "x)";
  } else if (c.dropped > 0) {
    r.reason = "derrubou " + std::to_string(c.dropped) + " quadros";
  } else if (r.ratio < 0.95) {
    r.reason = "só " + pct + "% dos quadros chegaram";
  } else {
    r.reason = "encode a " + two_decimals(r.speed) + "x — a máquina não acompanha";
  }
  return r;
}

FpsProbeResult fps_probe_not_completed() { return failed("o teste não completou"); }

Json serialize_fps_probe_result(const FpsProbeResult& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["ratio"] = r.ratio;
  j["speed"] = r.speed;
  j["dropped"] = r.dropped;
  j["reason"] = r.reason;
  return j;
}

FpsProbeResult probe_native_fps_job(const janelas::MonitorGeom& monitor, uint32_t fps) {
  // Nothing is captured for a monitor without a size or a rate no page offers.
  if (monitor.w == 0 || monitor.h == 0) return failed("monitor sem dimensão");
  if (auto why = fps_refusal(fps)) return failed(*why);
  // Its own name: another probe, of this program or of another copy, may run at once.
  static std::atomic<uint64_t> seq{0};
  const std::filesystem::path clip = core::temp_dir() / ("ondararec_fpsprobe_" + std::to_string(core::current_process_id()) +
                                                         "_" + std::to_string(seq.fetch_add(1)) + ".mp4");
  CaptureArgs a;
  a.out = core::path_utf8(clip);
  a.fps = fps;  // as asked: the probe measures that very rate
  a.target = CaptureTarget::monitor(MonitorTarget{monitor.adapter, monitor.output, std::nullopt, monitor});
  a.w = monitor.w;
  a.h = monitor.h;
  a.encoder = H264_ENCODER();
  a.draw_mouse = 0;
  const CaptureLogHandle log = CaptureLog::make();
  auto cmd = capture_process(a, *log);
  if (!cmd) return failed(cmd.error());
  auto child = core::spawn(*cmd);
  if (!child) return failed("não consegui iniciar o teste: " + child.error());
  std::shared_ptr<core::PipeReader> out = (*child)->take_stdout();
  auto counts = std::make_shared<FpsProbeCounts>();
  std::optional<core::Thread> reader;
  // The pipe is drained while the capture runs, as a full one would block ffmpeg. Without a pipe
  // the counts stay 0 and the verdict is a failure.
  if (out)
    reader = core::Thread::start("recording::fpsprobe", [out, counts] { *counts = fps_probe_pipe_reader(*out); });
  core::clock().sleep_for(std::chrono::seconds(4));
  // Comes before the join: the reader returns only once its pipe ends or fails.
  stop_ffmpeg_gracefully(std::move(*child));
  FpsProbeCounts c;
  if (reader && !reader->join()) c = *counts;  // a reader that panicked counts as nothing
  std::error_code ec;
  // With an error code, a clip that cannot be removed does not throw or change the verdict.
  std::filesystem::remove(clip, ec);
  return fps_probe_verdict(fps, c);
}

}  // namespace recording
