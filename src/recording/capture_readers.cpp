/*
 * Turns what a running ffmpeg writes (progress lines on its pipe, a statistics file, its log) into
 * numbers stored in shared counters that other threads load. Three loops do the reading and take
 * the time. The parsing sits apart in ProgressLines, EncoderStatsLines and
 * wallclock_input_start_us, which are handed bytes and instants and never touch the clock. The
 * pipe loop runs until the pipe ends or keeps failing, while the two file loops poll until they
 * have their answer or a deadline counted from the capture's start passes. Each latency is clamped
 * before it is stored.
 */
#include "recording/capture_readers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "recording/capture_args.h"

namespace recording {

namespace {

constexpr std::string_view kOutTime = "out_time_us=";
constexpr std::string_view kDupFrames = "dup_frames=";

int64_t clamp_latency(int64_t v) { return std::clamp<int64_t>(v, 0, kMaxLatencyMs); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool valid_utf8(std::string_view s) { return core::sanitize_utf8(s) == s; }

// Inputs whose frame times are the wall clock, so that a time in the log can be set
// against the wall clock read at the start instant.
bool stamps_wall_clock(std::string_view format) { return format == "x11grab"; }

// "1797406415.054819" as microseconds; none for anything but digits with an optional
// fraction.
std::optional<int64_t> parse_seconds_us(std::string_view s) {
  const size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  // Twelve whole digits at most keep the multiplication by 1000000 below within int64_t. A dot
  // with nothing after it is refused.
  if (whole.empty() || whole.size() > 12 || (dot != std::string_view::npos && frac.empty())) return std::nullopt;
  int64_t v = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  int64_t us = 0;
  // The first fraction digit is worth 100000 microseconds, so "054819" adds 50000 + 4000 + 800 +
  // 10 + 9 = 54819. After six digits the scale is 0: further digits are still checked but add
  // nothing.
  int64_t scale = 100000;
  for (char c : frac) {
    if (c < '0' || c > '9') return std::nullopt;
    us += (c - '0') * scale;
    scale /= 10;
  }
  return v * 1000000 + us;
}

}  // namespace

std::optional<int64_t> wallclock_input_start_us(std::string_view log) {
  constexpr std::string_view kInput = "Input #0, ";
  constexpr std::string_view kFrom = ", from '";
  constexpr std::string_view kStartKey = ", start: ";
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = std::min(log.find('\n', at), log.size());
    std::string_view line = log.substr(at, end - at);
    // When the last line has no newline this lands one past the end of the log, which is why `at`
    // is compared with the size before it is used again.
    at = end + 1;
    if (line.substr(0, kInput.size()) != kInput) continue;
    const size_t from = line.find(kFrom);
    if (from == std::string_view::npos) return std::nullopt;
    if (!stamps_wall_clock(line.substr(kInput.size(), from - kInput.size()))) return std::nullopt;
    // The input's details follow on the next line, once ffmpeg has written all of it.
    if (at >= log.size()) return std::nullopt;
    const size_t next_end = log.find('\n', at);
    // A details line without its newline may still be half written, and a cut number would parse
    // as a wrong time. None makes input_start_reader try again later.
    if (next_end == std::string_view::npos) return std::nullopt;
    std::string_view details = log.substr(at, next_end - at);
    if (details.find("Duration: ") == std::string_view::npos) return std::nullopt;
    const size_t k = details.find(kStartKey);
    if (k == std::string_view::npos) return std::nullopt;
    std::string_view value = details.substr(k + kStartKey.size());
    value = value.substr(0, value.find(','));
    return parse_seconds_us(core::trim_unicode_ws(value));
  }
  return std::nullopt;
}

int64_t input_start_latency_ms(int64_t input_start_us, int64_t start_wall_us) {
  int64_t d;
  // A difference too large for int64_t saturates towards its true sign, so the clamp still picks
  // the right end. An input start 1250000 microseconds after the wall-clock start gives 1250 ms.
  if (__builtin_sub_overflow(input_start_us, start_wall_us, &d)) d = input_start_us > start_wall_us ? INT64_MAX : INT64_MIN;
  return clamp_latency(d / 1000);
}

std::optional<int64_t> parse_i64(std::string_view s) {
  // from_chars accepts a minus sign but no plus, so one plus is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Parsing must reach the end of the text: "12x" is refused, as is a number that does not fit.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

ProgressLines::ProgressLines(SharedCounter progress, core::Instant start, SharedCounter latency,
                             SharedCounter repeated)
    : progress_(std::move(progress)), start_(start), latency_(std::move(latency)), repeated_(std::move(repeated)) {}

void ProgressLines::line(std::string_view text, core::Instant now) {
  if (repeated_ && text.substr(0, kDupFrames.size()) == kDupFrames) {
    // A running total: the frames the constant rate filled in where the capture sent none.
    auto v = parse_i64(core::trim_unicode_ws(text.substr(kDupFrames.size())));
    if (v && *v >= 0) repeated_->store(*v);
    return;
  }
  if (text.substr(0, kOutTime.size()) != kOutTime) return;
  auto v = parse_i64(core::trim_unicode_ws(text.substr(kOutTime.size())));
  // Text that is no number, zero or a negative time leaves the counter alone and does not use up
  // the one latency measurement.
  if (!v || *v < 1) return;
  progress_->store(*v);
  if (measured_) return;
  measured_ = true;
  if (!latency_) return;
  const int64_t elapsed = int64_t(now.millis_since(start_));
  // Time since the start, less the video already put out, less a fixed 300 ms: a first report of
  // 200000 at 1500 ms gives 1500 - 200 - 300 = 1000.
  latency_->store(clamp_latency(elapsed - *v / 1000 - 300));
}

EncoderStatsLines::EncoderStatsLines(core::Instant start, SharedCounter latency)
    : start_(start), latency_(std::move(latency)) {}

bool EncoderStatsLines::round(std::string_view bytes, core::Instant now) {
  // A read can stop in the middle of a line; the tail stays here until a later round brings its
  // newline.
  pending_.append(bytes);
  const int64_t elapsed = int64_t(now.millis_since(start_));
  size_t nl;
  while ((nl = pending_.find('\n')) != std::string::npos) {
    std::string line = core::sanitize_utf8(std::string_view(pending_).substr(0, nl + 1));
    pending_.erase(0, nl + 1);
    // The second white-space separated piece is the frame's time in seconds.
    std::string_view rest(line);
    std::string_view pieces[2];
    int found = 0;
    while (found < 2) {
      while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
      if (rest.empty()) break;
      size_t end = 0;
      while (end < rest.size() && !is_space(rest[end])) ++end;
      pieces[found++] = rest.substr(0, end);
      rest.remove_prefix(end);
    }
    if (found < 2) continue;
    double t = 0;
    auto [p, ec] = std::from_chars(pieces[1].data(), pieces[1].data() + pieces[1].size(), t);
    // Lines whose second piece is not wholly a number are skipped.
    if (ec != std::errc() || p != pieces[1].data() + pieces[1].size()) continue;
    if (t >= 3.0) return false;
    const double ms = t * 1000.0;
    int64_t frame_ms = 0;
    if (std::isnan(ms)) frame_ms = 0;
    else if (ms >= 9.2e18) frame_ms = INT64_MAX;
    else if (ms <= -9.2e18) frame_ms = INT64_MIN;
    else frame_ms = std::llround(ms);
    // Saturating, so an absurd timestamp cannot wrap into a small estimate.
    int64_t estimate;
    if (__builtin_sub_overflow(elapsed, frame_ms, &estimate)) estimate = frame_ms > 0 ? INT64_MIN : INT64_MAX;
    // Delay in writing or reading a line only raises its estimate, so the smallest is the closest.
    // A frame at 0.1 s seen at 900 ms gives 800; one at 0.2 s seen at 950 ms gives 750 and
    // replaces it. The comparison uses unclamped values.
    if (estimate < smallest_) {
      latency_->store(clamp_latency(estimate));
      smallest_ = estimate;
    }
  }
  return true;
}

void capture_pipe_reader(core::PipeReader& pipe, SharedCounter progress, core::Instant start, SharedCounter latency,
                         SharedCounter repeated) {
  ProgressLines lines(std::move(progress), start, std::move(latency), std::move(repeated));
  std::vector<char> buf(8192);
  std::string partial;
  bool interpreting = true;
  int failed_reads = 0;  // in a row
  for (;;) {
    auto n = pipe.read(buf.data(), buf.size());
    if (!n) {
      // A failed read ends the interpretation, not the draining: a pipe that nobody
      // empties would stall ffmpeg. Only a pipe that keeps failing is given up.
      interpreting = false;
      // The 17th failure in a row ends the reader; one good read resets the count.
      if (++failed_reads > 16) return;
      continue;
    }
    failed_reads = 0;
    if (*n == 0) return;
    if (!interpreting) continue;
    partial.append(buf.data(), *n);
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      std::string_view line(partial.data(), nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!valid_utf8(line)) {
        interpreting = false;
        break;
      }
      lines.line(line, core::clock().now());
      // `line` points into `partial`, so the text may be erased only after the line has been
      // handled.
      partial.erase(0, nl + 1);
    }
    // An unfinished line over 1 MiB is dropped, which bounds the memory used.
    if (!interpreting || partial.size() > (1u << 20)) partial.clear();
  }
}

std::optional<core::Thread> start_pipe_reader(core::Child& child, core::Instant segment_start, SharedCounter progress,
                                           SharedCounter latency, SharedCounter repeated) {
  std::shared_ptr<core::PipeReader> out = child.take_stdout();
  if (!out) return std::nullopt;
  // The thread shares ownership of the pipe, so the pipe lasts as long as its reader, whatever
  // becomes of `child`.
  return core::Thread::start("recording::pipe", [out, progress = std::move(progress), segment_start,
                                              latency = std::move(latency), repeated = std::move(repeated)]() mutable {
    capture_pipe_reader(*out, std::move(progress), segment_start, std::move(latency), std::move(repeated));
  });
}

void encoder_stats_reader(const std::filesystem::path& file, core::Instant start, SharedCounter latency) {
  EncoderStatsLines lines(start, std::move(latency));
  const core::Instant deadline = start + std::chrono::seconds(12);
  std::ifstream in;
  std::vector<char> chunk(16 * 1024);
  while (core::clock().now() < deadline) {
    // ffmpeg may not have created the file yet, so opening is tried again each round.
    if (!in.is_open()) {
      in.open(file, std::ios::binary);
      if (!in.is_open()) in.clear();
    }
    std::string got;
    if (in.is_open()) {
      for (;;) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        const std::streamsize n = in.gcount();
        if (n > 0) got.append(chunk.data(), size_t(n));
        if (n <= 0 || !in) break;
      }
      // Without clearing the end-of-file state every later read would fail at once; the position
      // is kept, so the next round gets only new bytes.
      in.clear();  // at the end for now; ffmpeg appends more
    }
    if (!lines.round(got, core::clock().now())) return;
    core::clock().sleep_for(std::chrono::milliseconds(4));
  }
}

void input_start_reader(core::Instant start, int64_t start_wall_us, CaptureLogHandle log, SharedCounter latency) {
  if (!log) return;
  const core::Instant deadline = start + std::chrono::seconds(5);
  while (core::clock().now() < deadline) {
    // The log is read again from its beginning each time, because the parser needs the input line
    // and the line after it together. If neither turns up before the deadline, `latency` keeps its
    // earlier value.
    auto text = core::read_file_head(log->path(), kCaptureLogReadLimit);
    if (text) {
      if (auto t = wallclock_input_start_us(*text)) {
        latency->store(input_start_latency_ms(*t, start_wall_us));
        return;
      }
    }
    core::clock().sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace recording
