#include "recording/take_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace recording {

namespace {

Nanos positive(Nanos d) { return d.count() > 0 ? d : Nanos(0); }

int64_t micros(Nanos d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

}  // namespace

Nanos take_length(const std::vector<ClockSpan>& spans) {
  Nanos total{0};
  for (const auto& s : spans) total += positive(s.end - s.begin);
  return total;
}

Nanos take_time(const std::vector<ClockSpan>& spans, size_t span, core::Instant at) {
  Nanos t{0};
  for (size_t i = 0; i < span && i < spans.size(); ++i) t += positive(spans[i].end - spans[i].begin);
  if (span >= spans.size()) return t;
  const ClockSpan& s = spans[span];
  return t + std::clamp(at - s.begin, Nanos(0), positive(s.end - s.begin));
}

PicturePlan plan_picture(const std::vector<ClockSpan>& spans, const std::vector<PlacedSegment>& segments,
                         Nanos frame) {
  PicturePlan plan;
  plan.total = take_length(spans);
  struct Placed {
    const PlacedSegment* seg;
    Nanos at;    // its first frame on the take's timeline
    Nanos room;  // up to its span's end
  };
  std::vector<Placed> placed;
  for (const auto& s : segments) {
    if (s.span >= spans.size()) continue;
    const ClockSpan& span = spans[s.span];
    const core::Instant first = std::max(s.origin, span.begin);
    if (first >= span.end) continue;
    const Nanos at = take_time(spans, s.span, first);
    // Segments are captured one after the other; one that would begin before the one
    // before it takes that one's place from there.
    while (!placed.empty() && placed.back().at >= at) placed.pop_back();
    placed.push_back({&s, at, span.end - first});
  }
  if (placed.empty()) {
    // A capture whose first frame came only after its span ended (a machine too busy
    // to start it in time): that frame, the nearest there is, holds the whole take.
    plan.held = plan.total;
    for (const auto& s : segments)
      if (s.span < spans.size() && plan.total.count() > 0) {
        plan.entries.push_back({s.path, kFirstFrameOnly, plan.total});
        break;
      }
    return plan;
  }
  // Less than half a frame before the first frame is no hold, only where the picture begins.
  Nanos lead{0};
  if (placed.front().at * 2 < frame) {
    lead = placed.front().at;
    placed.front().at = Nanos(0);
    placed.front().room += lead;
  }
  if (placed.front().at > Nanos(0))
    plan.entries.push_back({placed.front().seg->path, kFirstFrameOnly, placed.front().at});
  Nanos shown{0};
  for (size_t i = 0; i < placed.size(); ++i) {
    const Nanos next = i + 1 < placed.size() ? placed[i + 1].at : plan.total;
    const Nanos room = next - placed[i].at;
    // Cut at its span's end: what it captured after the pause or stop was asked is not
    // the take's; the room past that holds its last frame.
    plan.entries.push_back({placed[i].seg->path, std::min(room, placed[i].room), room});
    const Nanos length = placed[i].seg->length;
    const Nanos kept =
        std::min({room, placed[i].room, length.count() > 0 ? length + (i == 0 ? lead : Nanos(0)) : room});
    shown += positive(kept - frame * int64_t(std::min<uint64_t>(placed[i].seg->repeated_frames, INT32_MAX)));
  }
  plan.held = positive(plan.total - shown);
  return plan;
}

std::string ffmpeg_seconds(Nanos d) {
  const int64_t us = micros(d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%lld.%06lld", us < 0 ? "-" : "", static_cast<long long>(std::llabs(us) / 1000000),
                static_cast<long long>(std::llabs(us) % 1000000));
  return buf;
}

std::optional<std::string> concat_script(const PicturePlan& plan,
                                         std::optional<std::string> (*line)(const std::string& path)) {
  std::string text;
  for (const auto& e : plan.entries) {
    auto file = line(e.path);
    if (!file) return std::nullopt;
    text += *file + "\noutpoint " + ffmpeg_seconds(e.outpoint) + "\nduration " + ffmpeg_seconds(e.duration) + "\n";
  }
  return text;
}

std::string hold_last_frame_filter(Nanos total) {
  return "setts=duration='max(DURATION,(" + ffmpeg_seconds(total) + "-PTS*TB)/TB)'";
}

std::optional<std::string> held_picture_notice(const PicturePlan& plan) {
  if (plan.total.count() <= 0 || plan.held * 10 <= plan.total) return std::nullopt;
  const int64_t tenths = (micros(plan.held) + 50'000) / 100'000;
  return "O computador não acompanhou a gravação da tela: " + std::to_string(tenths / 10) + "," +
         std::to_string(tenths % 10) +
         " s da imagem repetem o quadro anterior, para que o som e o cursor sigam juntos com ela.";
}

bool capture_reached(core::Instant origin, int64_t out_time_us, core::Instant target) {
  return origin + std::chrono::microseconds(std::max<int64_t>(out_time_us, 0)) >= target;
}

CatchUp catch_up_step(core::Instant origin, int64_t out_time_us, core::Instant target, core::Instant began,
                      core::Instant last_moved, core::Instant now) {
  if (capture_reached(origin, out_time_us, target)) return CatchUp::reached;
  // A capture that has written nothing yet is starting (a window that stands still still
  // sends its first frame): only its bound ends the wait.
  if (out_time_us > 0 && now - last_moved >= kCatchUpStall) return CatchUp::stalled;
  if (now - began >= kCatchUpLimit) return CatchUp::out_of_time;
  return CatchUp::wait;
}

// ---- the span journal ----------------------------------------------------------------

namespace {

std::string us_from(core::Instant zero, core::Instant at) { return std::to_string(micros(at - zero)); }

std::optional<int64_t> parse_int(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    if (v > (INT64_MAX - (s[i] - '0')) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t sp = std::min(line.find(' ', at), line.size());
    if (sp > at) out.push_back(line.substr(at, sp - at));
    at = sp + 1;
  }
  return out;
}

}  // namespace

std::string journal_span_begin(core::Instant zero, core::Instant at) { return "b " + us_from(zero, at) + "\n"; }
std::string journal_span_end(core::Instant zero, core::Instant at) { return "e " + us_from(zero, at) + "\n"; }
std::string journal_segment(core::Instant zero, uint64_t n, std::optional<core::Instant> origin) {
  return "s " + std::to_string(n) + " " + (origin ? us_from(zero, *origin) : std::string("-1")) + "\n";
}

SpanJournal parse_span_journal(std::string_view text, std::optional<Nanos> open_end) {
  SpanJournal j;
  std::optional<Nanos> open;
  auto us = [](int64_t v) { return Nanos(std::chrono::microseconds(v)); };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;  // cut off by the crash
    const auto w = words(text.substr(0, nl));
    text.remove_prefix(nl + 1);
    if (w.size() == 2 && w[0] == "b") {
      auto v = parse_int(w[1]);
      if (!v || open || (!j.spans.empty() && us(*v) < j.spans.back().second)) continue;
      open = us(*v);
    } else if (w.size() == 2 && w[0] == "e") {
      auto v = parse_int(w[1]);
      if (!v || !open || us(*v) < *open) continue;
      j.spans.push_back({*open, us(*v)});
      open.reset();
    } else if (w.size() == 3 && w[0] == "s") {
      auto n = parse_int(w[1]);
      auto o = parse_int(w[2]);
      if (!n || *n < 0 || !o || !open) continue;
      // A segment is written down when it starts and again once its first frame's time
      // is known: the later line tells it better.
      auto same = std::find_if(j.segments.begin(), j.segments.end(),
                               [&](const JournalSegment& s) { return s.n == uint64_t(*n); });
      if (same != j.segments.end()) {
        if (*o >= 0) same->origin = us(*o);
        continue;
      }
      JournalSegment s;
      s.n = uint64_t(*n);
      s.span = j.spans.size();
      if (*o >= 0) s.origin = us(*o);
      j.segments.push_back(s);
    }
  }
  if (open) {
    j.spans.push_back({*open, std::max(*open, open_end.value_or(*open))});
    j.last_open = true;
  }
  return j;
}

}  // namespace recording
