// The take's one clock. A take is the list of its recorded spans on the program's own
// monotonic clock, each from a start or resume the user asked for to the next pause or
// stop the user asked for; its length is their sum, and so is the length of its picture,
// of its sound and of its cursor track. Every stream is cut and held onto those spans:
// picture frames are placed by when they were captured, and where a span has no frame
// the nearest one is held. This file is the arithmetic only, shared by both platforms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace recording {

using Nanos = std::chrono::nanoseconds;

// One recorded span: from the instant the user asked to start or resume to the instant
// the user asked to pause or stop.
struct ClockSpan {
  core::Instant begin;
  core::Instant end;
  friend bool operator==(const ClockSpan&, const ClockSpan&) = default;
};

// The take's length: the sum of its spans (a span that ends before it begins counts 0).
Nanos take_length(const std::vector<ClockSpan>& spans);

// Where `at` falls on the take's timeline when it lies in span `span`: the spans before
// it whole, plus its place inside its own (clamped to the span).
Nanos take_time(const std::vector<ClockSpan>& spans, size_t span, core::Instant at);

// One capture run (a segment file) placed on the clock.
struct PlacedSegment {
  std::string path;
  size_t span = 0;       // the span it was captured in
  core::Instant origin;  // when the frame at its output time 0 was captured
  Nanos length{0};       // its picture as written; 0 when not known
  // Of it, frames ffmpeg repeated to keep its constant rate where the capture sent none.
  uint64_t repeated_frames = 0;
};

// One entry of the join: the file, where it is cut (nothing of it from `outpoint` on,
// in its own time) and the room it takes on the take's timeline. Room beyond what the
// file holds shows its last frame held.
struct PictureEntry {
  std::string path;
  Nanos outpoint{0};
  Nanos duration{0};
  friend bool operator==(const PictureEntry&, const PictureEntry&) = default;
};

struct PicturePlan {
  std::vector<PictureEntry> entries;  // empty when no segment has a frame in a span
  Nanos total{0};                     // the take's length
  Nanos held{0};                      // of it, picture where no frame was captured
};

// A lead-in that holds the first segment's first frame: that entry's outpoint.
inline constexpr Nanos kFirstFrameOnly{1000};

// Lays the segments onto the spans. A segment begins where its first frame was captured
// (frames cannot come before the span they were asked in: a capture starts after the
// ask; one that seems to is taken from the span's start), keeps at most the room up to
// the next segment or the span's end, and where no frame lies the one before is held:
// the first frame before the first segment, the last after the last; frames the capture
// repeated inside a segment count as held too. Segments of spans
// that no longer exist, or that begin after their span ended, are left out.
PicturePlan plan_picture(const std::vector<ClockSpan>& spans, const std::vector<PlacedSegment>& segments,
                         Nanos frame);

// ffmpeg's concat script for the plan (paths as `line` quotes them); none when a path
// cannot be written into it.
std::optional<std::string> concat_script(const PicturePlan& plan,
                                         std::optional<std::string> (*line)(const std::string& path));

// The bitstream filter that holds the join's last frame until the take's end: the last
// packet's duration reaches `total` (the earlier ones are timed by their successors).
std::string hold_last_frame_filter(Nanos total);

// Seconds with six decimals, as ffmpeg's time options read them.
std::string ffmpeg_seconds(Nanos d);

// The sentence for the main window when more than a tenth of the picture was held (the
// capture fell behind); none otherwise.
std::optional<std::string> held_picture_notice(const PicturePlan& plan);

// Whether a capture whose output time 0 was captured at `origin` and which has written
// `out_time_us` of output has reached `target`.
bool capture_reached(core::Instant origin, int64_t out_time_us, core::Instant target);

// How long a pause or a stop lets the capture catch up to the asked instant before it
// ends it: while its output time moves, or while it has written nothing yet (it is still
// starting), up to kCatchUpLimit; once its output stands still for kCatchUpStall (a
// window that does not change sends no frames), no longer.
inline constexpr std::chrono::milliseconds kCatchUpLimit{10000};
inline constexpr std::chrono::milliseconds kCatchUpStall{2000};
enum class CatchUp { wait, reached, stalled, out_of_time };
CatchUp catch_up_step(core::Instant origin, int64_t out_time_us, core::Instant target, core::Instant began,
                      core::Instant last_moved, core::Instant now);

// ---- the span journal: the instants written down as they happen, for a recovery ----

// Lines (instants in microseconds from the take's first span's start):
//   "b {us}"                    a span begins
//   "e {us}"                    the open span ends
//   "s {n} {origin_us}"         segment n's first frame was captured then (in the open
//                               span; -1 when not known)
std::string journal_span_begin(core::Instant zero, core::Instant at);
std::string journal_span_end(core::Instant zero, core::Instant at);
std::string journal_segment(core::Instant zero, uint64_t n, std::optional<core::Instant> origin);

struct JournalSegment {
  uint64_t n = 0;
  size_t span = 0;
  std::optional<Nanos> origin;  // from the zero
  friend bool operator==(const JournalSegment&, const JournalSegment&) = default;
};
struct SpanJournal {
  std::vector<std::pair<Nanos, Nanos>> spans;  // from the zero; an open last span ends at its last instant known
  std::vector<JournalSegment> segments;
  bool last_open = false;  // the take was cut off inside its last span
};
// Reads the journal; lines cut off or not understood are passed over. An open last span
// ends at `open_end` from the zero (the last frame the take kept), or where it began.
SpanJournal parse_span_journal(std::string_view text, std::optional<Nanos> open_end);

}  // namespace recording
