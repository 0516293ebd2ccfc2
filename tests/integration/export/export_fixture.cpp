/*
 * Builds inputs for the export tests and reads the exported videos back by running ffmpeg and
 * ffprobe as child processes. A test generates a take, writes a cursor track beside it, runs the
 * export with the app of a RecordingHost, then measures the result with probe_video or decode_rgb.
 * Those two report a failed run through empty or zero results, so callers check frame counts
 * before comparing pictures.
 */
#include "export_fixture.h"

#include <sstream>

#include "core/files.h"
#include "core/process.h"

namespace exporttest {

namespace fs = std::filesystem;

bool ffmpeg(const std::vector<std::string>& args) {
  core::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner", "-loglevel", "error", "-y"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.err = core::Stdio::inherit();
  auto r = core::run_capture(o);
  return r && r->status.success();
}

bool make_take(const fs::path& path, const TakeShape& s) {
  const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
  // The size, rate and length join the source's own options: "color=c=black" already has an "="
  // and continues with ":", while a bare "testsrc2" needs "=" to open its option list.
  const char* sep = s.source.find('=') == std::string::npos ? "=" : ":";
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", s.source + sep + "s=" + size + ":r=" + std::to_string(s.fps) + ":d=" + std::to_string(s.seconds)};
  if (s.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:d=" + std::to_string(s.seconds)});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", std::to_string(2 * s.fps)});
  if (s.audio) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  args.push_back(core::path_utf8(path));
  return ffmpeg(args);
}

void write_track(const std::string& take, const recording::TrackFileOut& track) {
  auto text = recording::serialize_track_file(track);
  (void)core::write_file(core::u8path(recording::sidecar_path_for_write(take)), *text);
}

std::vector<recording::TrackSample> moving_cursor(uint32_t ms, double x0, double y0, double px_per_s, double span) {
  std::vector<recording::TrackSample> out;
  // A sample falls on `ms` itself only when it is a multiple of 8. With x0 10, 100 px/s and span
  // 200, x is 110 at 1000 ms and back at 10 at 2000 ms.
  for (uint32_t t = 0; t <= ms; t += 8) {
    double x = x0 + std::fmod(px_per_s * t / 1000.0, span);
    out.push_back({t, int32_t(std::lround(x)), int32_t(std::lround(y0))});
  }
  return out;
}

VideoFacts probe_video(const fs::path& video) {
  core::SpawnOptions o;
  o.program = "ffprobe";
  o.args = {"-v", "error", "-count_frames", "-show_entries", "stream=codec_type,nb_read_frames:format=duration",
            "-of", "default=noprint_wrappers=1", core::path_utf8(video)};
  o.out = core::Stdio::pipe();
  VideoFacts f;
  auto r = core::run_capture(o);
  if (!r) return f;
  std::istringstream in(r->out);
  std::string line, type;
  while (std::getline(in, line)) {
    if (line.rfind("codec_type=", 0) == 0) type = line.substr(11);
    if (line == "codec_type=audio") f.has_audio = true;
    // Audio streams report nb_read_frames too, so the count is taken only while the last
    // codec_type seen was video.
    if (line.rfind("nb_read_frames=", 0) == 0 && type == "video") f.frames = std::stoll(line.substr(15));
    if (line.rfind("duration=", 0) == 0) f.duration = std::stod(line.substr(9));
  }
  return f;
}

Frames decode_rgb(const fs::path& video) {
  Frames fr;
  core::SpawnOptions p;
  p.program = "ffprobe";
  p.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0",
            core::path_utf8(video)};
  p.out = core::Stdio::pipe();
  auto dims = core::run_capture(p);
  if (!dims) return fr;
  if (std::sscanf(dims->out.c_str(), "%u,%u", &fr.w, &fr.h) != 2) return fr;
  core::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-v", "error", "-i", core::path_utf8(video), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  o.out = core::Stdio::pipe();
  auto r = core::run_capture(o);
  if (!r) return fr;
  // Raw video carries no frame boundaries, so the probed size cuts the output: 320x240 gives
  // 230400 bytes a picture. The n > 0 test keeps a zero size from looping forever, and an
  // incomplete last picture is dropped.
  const size_t n = size_t(fr.w) * fr.h * 3;
  for (size_t at = 0; n > 0 && at + n <= r->out.size(); at += n)
    fr.rgb.emplace_back(r->out.begin() + long(at), r->out.begin() + long(at + n));
  return fr;
}

RecordingHost::RecordingHost()
    : app_(
          [this](const std::string& event, const core::json::Json& payload) {
            if (event != "export-progress") return;
            std::lock_guard<std::mutex> l(mu_);
            progress_.push_back(payload.get<uint32_t>());
          },
          [](int) {}) {}

std::vector<uint32_t> RecordingHost::progress() {
  // Drained before locking, because the event callback takes mu_ itself and could not finish while
  // this method held it.
  app_.drain();
  std::lock_guard<std::mutex> l(mu_);
  return progress_;
}

}  // namespace exporttest
