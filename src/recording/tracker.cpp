// Placeholder bodies until the tracker lands; they keep the recording start linkable.
#include "recording/tracker.h"

namespace recording {

class Tracker {
 public:
  TrackTarget target;
  bool smooth = false;
};

TrackerHandle tracker_start(const TrackTarget& target, bool smooth) {
  auto t = std::make_shared<Tracker>();
  t->target = target;
  t->smooth = smooth;
  return t;
}
void tracker_set_window(Tracker& t, uint64_t window) {
  if (t.target.mode == TrackTarget::Mode::window) t.target.window = window;
}
void tracker_pause(Tracker&) {}
void tracker_resume(Tracker&, core::Instant) {}
uint32_t tracker_stop(Tracker&) { return 0; }
std::optional<TrackData> take_track_data(Tracker&) { return std::nullopt; }
void tracker_discard(Tracker& t) { (void)take_track_data(t); }
ZoomToggle toggle_zoom(Tracker&) { return {}; }
ToggleOutcome toggle_holo(Tracker&) { return ToggleOutcome::refused; }
std::optional<TrackPoint> screen_to_video_point(const Tracker&, int32_t x, int32_t y) {
  return TrackPoint{x, y};
}
TrackPoint target_center_point(const Tracker&) { return {}; }
uint32_t tracker_time_now(const Tracker&) { return 0; }

}  // namespace recording
