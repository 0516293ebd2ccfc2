// The cursor and marker tracker of one take: cursor samples every 8 ms, button presses
// and releases, and the zoom and spotlight segments that the marker shortcuts open and
// close, all on the take's own clock (tracker time), which stops while the take is
// paused.
//
// Each take has its own tracker object, so a take that is still being finished keeps its
// data while the next one records. The recording holds the handle; the sampler thread
// shares it until the data is taken. Nothing here fails towards the caller, and nothing
// here takes RecState: callers may hold it while calling in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "recording/track_file.h"
#include "recording/track_journal.h"

namespace recording {

// What points are mapped against.
struct TrackTarget {
  enum class Mode : uint8_t { area = 0, window = 1 };
  Mode mode = Mode::area;
  uint64_t window = 0;    // meaningful in window mode only
  uint32_t video_w = 0;   // the take's frame size; used in window mode only
  uint32_t video_h = 0;
};

struct TrackPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

// What take_track_data hands over: the five lists, the duration and the native flag.
using TrackData = TrackCapture;

enum class ToggleOutcome { closed, opened, refused };

struct ZoomToggle {
  ToggleOutcome outcome = ToggleOutcome::refused;
  TrackPoint point;  // meaningful unless refused
};

class Tracker;
using TrackerHandle = std::shared_ptr<Tracker>;

// Starts tracking a new take against `target`; the take's clock starts now. A smooth
// take also records button events (the first one starts the process's button listener).
// A restart after an encoder fallback discards the old handle and starts a new one.
// `zero`, when given, is the take's time 0 on the program's clock instead of now.
TrackerHandle tracker_start(const TrackTarget& target, bool smooth, std::optional<core::Instant> zero = std::nullopt);

// Replaces the window handle of a window-mode target (the window was found again).
void tracker_set_window(Tracker& t, uint64_t window);

// Pauses at `at` (the current instant when none): no samples, no clicks, marker toggles
// refused.
void tracker_pause(Tracker& t, std::optional<core::Instant> at = std::nullopt);
// Ends the pause at `at` (when the next segment's first frame is expected).
void tracker_resume(Tracker& t, core::Instant at);

// Closes an open pause and fixes the take's duration; returns it. Sampling goes on until
// the data is taken.
uint32_t tracker_stop(Tracker& t);

// Ends tracking and hands over the data; none when it was already taken.
std::optional<TrackData> take_track_data(Tracker& t);
// take_track_data with the result dropped.
void tracker_discard(Tracker& t);

ZoomToggle toggle_zoom(Tracker& t);
ToggleOutcome toggle_holo(Tracker& t);

// Maps a physical desktop point against the take's target; none when a window target
// is minimised or its client area cannot be read.
std::optional<TrackPoint> screen_to_video_point(const Tracker& t, int32_t x, int32_t y);
// The fallback zoom point: the video's centre for a window target, (0, 0) otherwise.
TrackPoint target_center_point(const Tracker& t);

// From now on the sampler appends what is new to the take's journal every quarter
// second; `start_offset` gives the take's start offset as far as it is known. A journal
// that cannot be made leaves the take without one, nothing else.
void tracker_keep_journal(Tracker& t, const std::string& take, const JournalHeader& header,
                          std::function<uint32_t()> start_offset);
// Appends what is new now.
void tracker_flush_journal(Tracker& t);
// Appends one line of the take's own (the instants of its spans) to the journal at once;
// nothing without a journal.
void tracker_journal_note(Tracker& t, const std::string& line);
// Lets go of the journal and deletes it: the take has its track file, or no take was made.
void tracker_end_journal(Tracker& t);
// Appends what is new and lets go of the journal, which stays for a recovery: the take's
// track file could not be written.
void tracker_leave_journal(Tracker& t);

// Tracker time now (milliseconds of the take, pauses excluded).
uint32_t tracker_time_now(const Tracker& t);

}  // namespace recording
