// The marker commands of a running take: a zoom or a spotlight opened or closed at the
// cursor, and where the cursor is inside the captured area (for the recording border's
// spotlight ring). Answered at once; they never fail and never wait for more than a
// short lock.
#pragma once

#include <optional>
#include <utility>

#include "core/json.h"
#include "janelas/records.h"
#include "recording/rec_state.h"
#include "recording/tracker.h"

namespace recording {

struct ZoomToggleResult {
  bool ok = false;
  bool open = false;
  double fx = 0.5;
  double fy = 0.5;
};
void to_json(core::json::Json& j, const ZoomToggleResult& r);
std::string serialize_zoom_toggle_result(const ZoomToggleResult& r);

struct HoloToggleResult {
  bool ok = false;
  bool open = false;
};
void to_json(core::json::Json& j, const HoloToggleResult& r);
std::string serialize_holo_toggle_result(const HoloToggleResult& r);

ZoomToggleResult mark_zoom(RecState& state);
HoloToggleResult mark_holo(RecState& state);
// [fx, fy] in 0..1, or none (no recording, paused, or the cursor cannot be mapped).
std::optional<std::pair<double, double>> holo_cursor(RecState& state);

// A tracker point as fractions of the captured area, each clamped to 0..1.
std::pair<double, double> point_fractions(const janelas::MonitorGeom& geom, TrackPoint p);

}  // namespace recording
