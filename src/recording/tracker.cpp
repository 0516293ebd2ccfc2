#include "recording/tracker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/poison.h"
#include "recording/cursor_source.h"
#include "recording/journal_file.h"
#include "core/thread.h"
#include "recording/tracker_internal.h"

namespace recording {

namespace {

constexpr auto kSamplePeriod = std::chrono::milliseconds(8);
constexpr auto kJournalPeriod = std::chrono::milliseconds(250);

struct OpenZoom {
  uint32_t start = 0;
  int32_t x = 0;
  int32_t y = 0;
};

// end > start always, also for a segment opened and closed within one millisecond.
uint32_t segment_end(uint32_t start, uint32_t t) {
  uint64_t end = std::max<uint64_t>(t, uint64_t(start) + 1);
  return uint32_t(std::min<uint64_t>(end, std::numeric_limits<uint32_t>::max()));
}

int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

// The take's journal and how much of each list it already holds.
struct JournalWriter {
  std::unique_ptr<JournalFile> file;
  std::string path;
  std::function<uint32_t()> start_offset;
  // What the file holds so far: the entries of each list and the last open-segment line.
  struct Written {
    size_t samples = 0, clicks = 0, ups = 0, zooms = 0, holos = 0;
    std::string open_line;
  } written;
};

std::string entry(const char* kind, std::initializer_list<int64_t> values, const std::string* button = nullptr) {
  std::string s = std::string("[\"") + kind + "\"";
  for (int64_t v : values) s += "," + std::to_string(v);
  if (button) s += "," + core::json::dump(core::json::Json(*button));
  return s + "]\n";
}

}  // namespace

// Every value has a lock of its own (each Poisonable guards exactly the value it wraps);
// flags and counters are atomics. Locks nest only as open_zoom -> zooms / target and
// open_holo -> holos; start is released before any other lock is taken.
class Tracker {
 public:
  mutable core::Poisonable<TrackTarget> target;
  mutable core::Poisonable<std::optional<core::Instant>> start;
  core::Poisonable<std::optional<core::Instant>> pause_start;
  std::atomic<uint64_t> paused_ms{0};
  std::atomic<uint32_t> duration_ms{0};
  std::atomic<bool> active{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> native{false};
  std::atomic<bool> clicks_on{false};
  // A newer take has started: this one's data is complete and takes nothing more.
  std::atomic<bool> superseded{false};
  core::Poisonable<std::vector<TrackSample>> samples;
  core::Poisonable<std::vector<TrackClick>> clicks;
  core::Poisonable<std::vector<TrackClick>> ups;
  core::Poisonable<std::vector<TrackZoom>> zooms;
  core::Poisonable<std::vector<TrackHolo>> holos;
  core::Poisonable<std::optional<OpenZoom>> open_zoom;
  core::Poisonable<std::optional<uint32_t>> open_holo;
  std::mutex journal_mu;  // guards journal
  std::unique_ptr<JournalWriter> journal;

  std::optional<core::Instant> start_copy() const {
    auto g = start.lock();
    if (!g) return std::nullopt;
    return **g;
  }
  uint32_t time_at(core::Instant s, core::Instant now) const {
    uint64_t elapsed = now.millis_since(s);
    uint64_t p = paused_ms.load();
    return uint32_t(elapsed > p ? elapsed - p : 0);
  }
  // Tracker time now; 0 without a start (or when the start cannot be read).
  uint32_t now_ms() const {
    auto s = start_copy();
    return s ? time_at(*s, core::clock().now()) : 0;
  }
  void close_pause(core::Instant at) {
    auto g = pause_start.lock();
    if (!g) return;
    if (auto ps = std::exchange(**g, std::nullopt)) paused_ms.fetch_add(at.millis_since(*ps));
  }
};

// ---- the process's cursor source and button listener -------------------------------

namespace {

std::mutex g_source_mu;  // guards g_source
std::shared_ptr<CursorSource> g_source;

std::mutex g_live_mu;  // guards g_live: the trackers that button messages go to
std::vector<std::weak_ptr<Tracker>> g_live;
std::once_flag g_button_thread_once;

void deliver_button(ButtonMessage m) {
  std::vector<std::shared_ptr<Tracker>> targets;
  {
    std::lock_guard<std::mutex> l(g_live_mu);
    for (auto& w : g_live)
      if (auto t = w.lock(); t && t->clicks_on.load() && !t->superseded.load()) targets.push_back(std::move(t));
  }
  if (targets.empty()) return;
  auto pos = cursor_source().physical_cursor_pos();
  if (!pos) return;
  const bool down = m == ButtonMessage::left_down || m == ButtonMessage::right_down ||
                    m == ButtonMessage::middle_down;
  const char* button = (m == ButtonMessage::left_down || m == ButtonMessage::left_up)     ? "left"
                       : (m == ButtonMessage::right_down || m == ButtonMessage::right_up) ? "right"
                                                                                            : "middle";
  for (auto& t : targets) {
    auto p = screen_to_video_point(*t, pos->x, pos->y);
    if (!p) continue;
    auto s = t->start_copy();
    if (!s) continue;
    uint32_t ms = t->time_at(*s, core::clock().now());
    auto g = (down ? t->clicks : t->ups).lock();
    // Checked under the list's lock: once the data is taken nothing more is appended.
    if (g && t->clicks_on.load() && t->active.load()) (**g).push_back({ms, p->x, p->y, button});
  }
}

void register_live(const std::shared_ptr<Tracker>& t) {
  std::lock_guard<std::mutex> l(g_live_mu);
  std::erase_if(g_live, [](const std::weak_ptr<Tracker>& w) { return w.expired(); });
  // A take still being finished keeps what it has but gets none of the new take's input.
  for (auto& w : g_live)
    if (auto old = w.lock()) old->superseded.store(true);
  g_live.push_back(t);
}

}  // namespace

CursorSource& cursor_source() {
  std::lock_guard<std::mutex> l(g_source_mu);
  if (!g_source) g_source = make_cursor_source();
  return *g_source;  // never replaced once handed out, except by a test before use
}

void install_cursor_source(std::shared_ptr<CursorSource> source) {
  std::lock_guard<std::mutex> l(g_source_mu);
  g_source = std::move(source);
}

// ---- operations ----------------------------------------------------------------------

TrackerHandle tracker_start_unsampled(const TrackTarget& target, bool smooth, std::optional<core::Instant> zero) {
  auto t = std::make_shared<Tracker>();
  if (auto g = t->target.lock()) **g = target;
  if (auto g = t->start.lock()) **g = zero ? *zero : core::clock().now();
  t->native.store(!smooth);
  if (smooth) {
    std::call_once(g_button_thread_once, [] { cursor_source().start_button_thread(deliver_button); });
  }
  t->clicks_on.store(smooth);
  t->active.store(true);
  register_live(t);
  return t;
}

TrackerHandle tracker_start(const TrackTarget& target, bool smooth, std::optional<core::Instant> zero) {
  auto t = tracker_start_unsampled(target, smooth, zero);
  std::weak_ptr<Tracker> weak = t;
  // Holds only a weak share: a tracker whose take is dropped ends its sampler.
  core::Thread::start("recording::cursor", [weak] {
    std::optional<TrackPoint> last;
    core::Instant flushed = core::clock().now();
    for (;;) {
      auto t = weak.lock();
      if (!t || !t->active.load() || t->superseded.load()) return;
      tracker_sample_once(*t, last);
      if (const auto now = core::clock().now(); now - flushed >= kJournalPeriod) {
        tracker_flush_journal(*t);
        flushed = now;
      }
      t.reset();
      core::clock().sleep_for(kSamplePeriod);
    }
  });
  return t;
}

void tracker_sample_once(Tracker& t, std::optional<TrackPoint>& last) {
  if (!t.active.load() || t.superseded.load() || t.paused.load()) return;
  if (auto pos = cursor_source().physical_cursor_pos()) {
    if (auto p = screen_to_video_point(t, pos->x, pos->y)) last = p;
  }
  if (!last) return;
  auto s = t.start_copy();
  if (!s) return;
  uint32_t ms = t.time_at(*s, core::clock().now());
  auto g = t.samples.lock();
  if (g && t.active.load() && !t.superseded.load()) (**g).push_back({ms, last->x, last->y});
}

void tracker_set_window(Tracker& t, uint64_t window) {
  auto g = t.target.lock();
  if (g && (**g).mode == TrackTarget::Mode::window) (**g).window = window;
}

void tracker_pause(Tracker& t, std::optional<core::Instant> at) {
  t.paused.store(true);
  t.clicks_on.store(false);
  if (auto g = t.pause_start.lock()) **g = at ? *at : core::clock().now();
}

void tracker_resume(Tracker& t, core::Instant at) {
  t.close_pause(at);
  t.clicks_on.store(!t.native.load());
  t.paused.store(false);
}

uint32_t tracker_stop(Tracker& t) {
  t.close_pause(core::clock().now());
  t.paused.store(false);
  uint32_t d = t.now_ms();
  t.duration_ms.store(d);
  return d;
}

std::optional<TrackData> take_track_data(Tracker& t) {
  t.active.store(false);
  t.clicks_on.store(false);
  t.close_pause(core::clock().now());
  t.paused.store(false);
  if (auto g = t.target.lock()) **g = TrackTarget{};
  uint32_t duration = t.duration_ms.exchange(0);
  if (duration == 0) duration = t.now_ms();
  std::optional<core::Instant> s;
  if (auto g = t.start.lock()) s = std::exchange(**g, std::nullopt);
  if (!s) return std::nullopt;

  TrackData d;
  d.native = t.native.load();
  d.duration_ms = duration;
  if (auto g = t.samples.lock()) d.samples = std::exchange(**g, {});
  if (auto g = t.clicks.lock()) d.clicks = std::exchange(**g, {});
  if (auto g = t.ups.lock()) d.ups = std::exchange(**g, {});
  if (auto oz = t.open_zoom.lock()) {
    if (auto z = std::exchange(**oz, std::nullopt)) {
      if (auto g = t.zooms.lock()) (**g).push_back({z->start, segment_end(z->start, duration), z->x, z->y});
    }
  }
  if (auto g = t.zooms.lock()) d.zooms = std::exchange(**g, {});
  if (auto oh = t.open_holo.lock()) {
    if (auto h = std::exchange(**oh, std::nullopt)) {
      if (auto g = t.holos.lock()) (**g).push_back({*h, segment_end(*h, duration)});
    }
  }
  if (auto g = t.holos.lock()) d.holos = std::exchange(**g, {});
  return d;
}

void tracker_discard(Tracker& t) {
  (void)take_track_data(t);
  tracker_end_journal(t);
}

ZoomToggle toggle_zoom(Tracker& t) {
  if (t.paused.load()) return {};
  auto s = t.start_copy();
  if (!s) return {};
  uint32_t now = t.time_at(*s, core::clock().now());
  auto g = t.open_zoom.lock();
  if (!g) return {};
  if (auto z = std::exchange(**g, std::nullopt)) {
    if (auto zs = t.zooms.lock()) (**zs).push_back({z->start, segment_end(z->start, now), z->x, z->y});
    return {ToggleOutcome::closed, {z->x, z->y}};
  }
  std::optional<TrackPoint> p;
  if (auto pos = cursor_source().physical_cursor_pos()) p = screen_to_video_point(t, pos->x, pos->y);
  TrackPoint at = p ? *p : target_center_point(t);
  **g = OpenZoom{now, at.x, at.y};
  return {ToggleOutcome::opened, at};
}

ToggleOutcome toggle_holo(Tracker& t) {
  if (t.paused.load()) return ToggleOutcome::refused;
  auto s = t.start_copy();
  if (!s) return ToggleOutcome::refused;
  uint32_t now = t.time_at(*s, core::clock().now());
  auto g = t.open_holo.lock();
  if (!g) return ToggleOutcome::refused;
  if (auto h = std::exchange(**g, std::nullopt)) {
    if (auto hs = t.holos.lock()) (**hs).push_back({*h, segment_end(*h, now)});
    return ToggleOutcome::closed;
  }
  **g = now;
  return ToggleOutcome::opened;
}

std::optional<TrackPoint> screen_to_video_point(const Tracker& t, int32_t x, int32_t y) {
  TrackTarget target;
  {
    auto g = t.target.lock();
    if (!g) return std::nullopt;
    target = **g;
  }
  if (target.mode == TrackTarget::Mode::area) return TrackPoint{x, y};
  auto area = cursor_source().client_area(target.window);
  if (!area || area->width <= 0 || area->height <= 0) return std::nullopt;
  double s = std::min(double(target.video_w) / double(area->width), double(target.video_h) / double(area->height));
  // std::round rounds halves away from zero.
  return TrackPoint{saturate_i32(std::round((double(x) - double(area->left)) * s)),
                    saturate_i32(std::round((double(y) - double(area->top)) * s))};
}

TrackPoint target_center_point(const Tracker& t) {
  auto g = t.target.lock();
  if (!g || (**g).mode == TrackTarget::Mode::area) return {};
  return {int32_t((**g).video_w) / 2, int32_t((**g).video_h) / 2};
}

uint32_t tracker_time_now(const Tracker& t) { return t.now_ms(); }

void tracker_keep_journal(Tracker& t, const std::string& take, const JournalHeader& header,
                          std::function<uint32_t()> start_offset) {
  auto w = std::make_unique<JournalWriter>();
  w->path = journal_path_for_write(take);
  w->file = open_journal_file(w->path);
  if (!w->file || !w->file->append(journal_header_line(header))) return;
  w->start_offset = std::move(start_offset);
  {
    std::lock_guard<std::mutex> l(t.journal_mu);
    t.journal = std::move(w);
  }
  tracker_flush_journal(t);
}

void tracker_flush_journal(Tracker& t) {
  std::lock_guard<std::mutex> l(t.journal_mu);
  if (!t.journal || !t.journal->file) return;
  JournalWriter& w = *t.journal;
  // Each new line with the count it moves on once written (none for the open-segment and
  // time lines); the open-segment line, once written, is what the file holds.
  struct Line {
    std::string text;
    size_t* done = nullptr;
    bool open = false;
  };
  std::vector<Line> lines;
  // Each list's new entries, copied under that list's own lock.
  auto tail = [&](auto& list, size_t& done, auto line) {
    if (auto g = list.lock())
      for (size_t i = done; i < (**g).size(); ++i) lines.push_back({line((**g)[i]), &done});
  };
  tail(t.samples, w.written.samples, [](const TrackSample& s) { return entry("s", {s.t, s.x, s.y}); });
  tail(t.clicks, w.written.clicks, [](const TrackClick& c) { return entry("c", {c.t, c.x, c.y}, &c.button); });
  tail(t.ups, w.written.ups, [](const TrackClick& c) { return entry("u", {c.t, c.x, c.y}, &c.button); });
  int64_t zoom[3] = {-1, 0, 0}, holo = -1;
  if (auto g = t.open_zoom.lock(); g && **g) zoom[0] = (**g)->start, zoom[1] = (**g)->x, zoom[2] = (**g)->y;
  if (auto g = t.open_holo.lock(); g && **g) holo = ***g;
  tail(t.zooms, w.written.zooms, [](const TrackZoom& z) { return entry("z", {z.start, z.end, z.x, z.y}); });
  tail(t.holos, w.written.holos, [](const TrackHolo& h) { return entry("h", {h.start, h.end}); });
  std::string open = entry("o", {zoom[0], zoom[1], zoom[2], holo});
  if (open != w.written.open_line) lines.push_back({open, nullptr, true});
  lines.push_back({entry("t", {t.now_ms(), w.start_offset ? w.start_offset() : 0})});
  auto wrote = [&](const Line& ln) {
    if (ln.done) ++*ln.done;
    if (ln.open) w.written.open_line = ln.text;
  };
  std::string out;
  for (const Line& ln : lines) out += ln.text;
  if (w.file->append(out)) {
    for (const Line& ln : lines) wrote(ln);
    return;
  }
  // A full disk still takes what fits in the file's last block: the lines go in one by one
  // up to the first it refuses, and the rest are offered again at the next write, so the
  // journal keeps every entry up to where the room ran out and has no hole once there is room.
  for (const Line& ln : lines) {
    if (!w.file->append(ln.text)) break;
    wrote(ln);
  }
}

void tracker_journal_note(Tracker& t, const std::string& line) {
  std::lock_guard<std::mutex> l(t.journal_mu);
  if (t.journal && t.journal->file) (void)t.journal->file->append(line);
}

void tracker_end_journal(Tracker& t) {
  std::unique_ptr<JournalWriter> w;
  {
    std::lock_guard<std::mutex> l(t.journal_mu);
    w = std::move(t.journal);
  }
  if (!w) return;
  const std::string path = w->path;
  w.reset();  // closed before it is deleted
  core::remove_quietly(path);
}

void tracker_leave_journal(Tracker& t) {
  tracker_flush_journal(t);
  std::lock_guard<std::mutex> l(t.journal_mu);
  t.journal.reset();
}

}  // namespace recording
