/*
 * Toggles a zoom or a spotlight on the running take's tracker and places the cursor within the
 * captured area, with JSON forms of the toggle answers. Each command first copies the geometry and
 * the tracker handle through running(), then works on that copy with the state lock released. A
 * take that is absent, paused or without a tracker gives a default result, or none for the cursor.
 */
#include "recording/markers.h"

#include <algorithm>

#include "recording/cursor_source.h"

namespace recording {

using core::json::Json;

namespace {

// What the commands need of the running recording, copied under the state lock; the
// tracker is called only after the lock is released.
struct Running {
  janelas::MonitorGeom geom;
  TrackerHandle tracker;
};

std::optional<Running> running(RecState& state) {
  auto g = state.lock();
  if (!g || !**g || (**g)->paused || !(**g)->tracker) return std::nullopt;
  return Running{(**g)->geom, (**g)->tracker};
}

}  // namespace

void to_json(Json& j, const ZoomToggleResult& r) {
  j = Json::object();
  j["ok"] = r.ok;
  j["open"] = r.open;
  j["fx"] = r.fx;
  j["fy"] = r.fy;
}

void to_json(Json& j, const HoloToggleResult& r) {
  j = Json::object();
  j["ok"] = r.ok;
  j["open"] = r.open;
}

std::string serialize_zoom_toggle_result(const ZoomToggleResult& r) { return core::json::dump(Json(r)); }
std::string serialize_holo_toggle_result(const HoloToggleResult& r) { return core::json::dump(Json(r)); }

std::pair<double, double> point_fractions(const janelas::MonitorGeom& geom, TrackPoint p) {
  // Differences in wrapping 32-bit arithmetic, as the track file's positions are made.
  const int32_t dx = int32_t(uint32_t(p.x) - uint32_t(geom.x));
  const int32_t dy = int32_t(uint32_t(p.y) - uint32_t(geom.y));
  // With geom.x at -1920, a width of 1920 and p.x at -480, dx is 1440 and fx 0.75. A zero width
  // divides by 1 instead.
  const double fx = double(dx) / double(std::max<uint32_t>(geom.w, 1));
  const double fy = double(dy) / double(std::max<uint32_t>(geom.h, 1));
  return {std::clamp(fx, 0.0, 1.0), std::clamp(fy, 0.0, 1.0)};
}

ZoomToggleResult mark_zoom(RecState& state) {
  auto r = running(state);
  if (!r) return {};
  ZoomToggle t = toggle_zoom(*r->tracker);
  // Answers as when no take runs: ok false, with the point left at 0.5, 0.5.
  if (t.outcome == ToggleOutcome::refused) return {};
  auto [fx, fy] = point_fractions(r->geom, t.point);
  return {true, t.outcome == ToggleOutcome::opened, fx, fy};
}

HoloToggleResult mark_holo(RecState& state) {
  auto r = running(state);
  if (!r) return {};
  switch (toggle_holo(*r->tracker)) {
    case ToggleOutcome::opened: return {true, true};
    // Closing counts as success too: ok is true, and open tells which way the toggle went.
    case ToggleOutcome::closed: return {true, false};
    case ToggleOutcome::refused: break;
  }
  return {};
}

std::optional<std::pair<double, double>> holo_cursor(RecState& state) {
  auto r = running(state);
  if (!r) return std::nullopt;
  auto pos = cursor_source().physical_cursor_pos();
  if (!pos) return std::nullopt;
  auto p = screen_to_video_point(*r->tracker, pos->x, pos->y);
  if (!p) return std::nullopt;
  return point_fractions(r->geom, *p);
}

}  // namespace recording
