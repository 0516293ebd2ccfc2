/*
 * Paints the spotlight's dark mask and works out how it moves and fades over the video. The mask
 * stays a still image: commands shift a picture-sized window across an enlarged, framed copy of it
 * and set its opacity, while an enable expression limits the drawing to the time around the
 * segments. Millisecond times become output seconds by subtracting base_ms. The commands hold
 * offsets into that framed copy, so they and the graph must be built from the same picture size.
 */
#include "export/holo.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace exporter {

core::Image render_holo_mask(uint32_t w, uint32_t h) {
  const uint32_t wi = std::max<uint32_t>(w, 2), hi = std::max<uint32_t>(h, 2);
  core::Image img(wi, hi);
  // Everything starts at full darkness; the loops below recompute only a box around the hole, a
  // pixel wider than its soft edge, so the box's border meets alpha 158 again.
  for (size_t i = 0; i < img.rgba.size(); i += 4) img.rgba[i + 3] = 158;
  const double r = std::min(w, h) / 12.0;
  const double cx = wi / 2.0, cy = hi / 2.0;
  auto lo = [](double v) { return int64_t(std::max(std::floor(v), 0.0)); };
  const int64_t x0 = lo(cx - r - 7), y0 = lo(cy - r - 7);
  const int64_t x1 = std::min<int64_t>(int64_t(std::ceil(cx + r + 7)), wi);
  const int64_t y1 = std::min<int64_t>(int64_t(std::ceil(cy + r + 7)), hi);
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      double s = std::clamp((d - r) / 6, 0.0, 1.0);
      // A smoothstep from 0 at the radius to 158 six pixels further out; at three pixels s is 0.5
      // and 0.5 * 158.1 truncates to 79.
      img.px(uint32_t(x), uint32_t(y))[3] = uint8_t(std::trunc(std::min(s * s * (3 - 2 * s) * 158.1, 255.0)));
    }
  }
  return img;
}

uint32_t holo_side(uint32_t size) { return std::max<uint32_t>(size, 2); }

uint32_t holo_margin(uint32_t w, uint32_t h) {
  // The scaled hole's radius and its 12-pixel edge, with room for the scaling's spread.
  const uint32_t m = uint32_t(std::ceil(std::min(holo_side(w), holo_side(h)) / 6.0)) + 16;
  // Rounded up to even, so that the window offsets come out even too: 1920x1080 gives 180 + 16 =
  // 196.
  return (m + 1) & ~1u;
}

// With size 1920 and margin 196, cursor 961 gives -959, rounded down to -960, and so offset 1156.
// The clamp keeps the offset between 0 (far right) and 2312 (far left), the room the framed mask
// has.
int64_t holo_window_offset(int64_t cursor, uint32_t size, uint32_t margin) {
  const int64_t s = holo_side(size), m = margin;
  const int64_t at = std::clamp<int64_t>(cursor, -m, s + m) - s;
  return m - (at & ~int64_t(1));
}

std::vector<HoloWindow> holo_windows(const std::vector<TrackHolo>& holos, double base_ms) {
  std::vector<HoloWindow> out;
  for (const auto& h : holos) {
    double a = std::max((h.start - base_ms) / 1000.0 - 0.1, 0.0);
    double b = (h.end - base_ms) / 1000.0 + 0.1;
    // A segment that ended less than 0.1 s before the base still gets a window, cut to start at 0.
    if (b <= 0) continue;
    out.push_back({a, b});
  }
  return out;
}

std::vector<std::string> holo_between_terms(const std::vector<TrackHolo>& holos, double base_ms) {
  std::vector<std::string> terms;
  for (const auto& w : holo_windows(holos, base_ms))
    terms.push_back("between(t," + fixed(w.from, 3) + "," + fixed(w.to, 3) + ")");
  return terms;
}

namespace {
// Halves the range until one term is left. The range must not be empty, or the recursion would
// never end; grouped_sum checks that.
void append_sum(const std::vector<std::string>& terms, size_t from, size_t to, bool top, std::string& out) {
  if (to - from == 1) {
    out += terms[from];
    return;
  }
  const size_t mid = from + (to - from) / 2;
  if (!top) out += '(';
  append_sum(terms, from, mid, false, out);
  out += '+';
  append_sum(terms, mid, to, false, out);
  if (!top) out += ')';
}
}  // namespace

std::string grouped_sum(const std::vector<std::string>& terms) {
  std::string out;
  if (!terms.empty()) append_sum(terms, 0, terms.size(), true, out);
  return out;
}

// Windows may overlap: the sum then exceeds 1, which still counts as enabled.
std::string holo_enable_expr(const std::vector<TrackHolo>& holos, double base_ms) {
  return grouped_sum(holo_between_terms(holos, base_ms));
}

// Walks the path once, entry i standing for second i * dt, so the commands come out in time order.
void write_holo_commands(const std::vector<TrackHolo>& holos, const CursorPath& path, double base_ms, double dt,
                         uint32_t w, uint32_t h, std::vector<SendCmd>& out) {
  struct Seg {
    double t, u;
    size_t index;
  };
  std::vector<Seg> segs;
  for (size_t k = 0; k < holos.size(); ++k)
    segs.push_back({(holos[k].start - base_ms) / 1000.0, (holos[k].end - base_ms) / 1000.0, k});
  // Sweep: a segment joins once it starts before l + 0.2 and leaves once it ended by l.
  std::vector<Seg> by_start = segs;
  std::stable_sort(by_start.begin(), by_start.end(), [](const Seg& a, const Seg& b) { return a.t < b.t; });
  std::vector<Seg> active;
  size_t next = 0;
  const uint32_t margin = holo_margin(w, h);

  bool have_pos = false;  // a plain flag: GCC 12 misreads an optional pair as uninitialised
  std::pair<int64_t, int64_t> last_pos{0, 0};
  std::optional<int64_t> last_o;
  for (size_t i = 0; i < path.size(); ++i) {
    const double l = double(i) * dt, m = l + 0.2;
    while (next < by_start.size() && by_start[next].t < m) active.push_back(by_start[next++]);
    std::erase_if(active, [&](const Seg& s) { return s.u <= l; });

    bool near = false;
    // Where segments overlap, the one earliest in the list sets the fade, whatever its start,
    // hence the index kept through the sort.
    const Seg* first = nullptr;  // first in list order with t < l < u
    for (const auto& s : active) {
      if ((s.t < l && l < s.u) || (s.t < m && m < s.u)) near = true;
      if (s.t < l && l < s.u && (!first || s.index < first->index)) first = &s;
    }
    if (near) {
      std::pair<int64_t, int64_t> at{holo_window_offset(int64_t(std::round(path[i].x)), w, margin),
                                     holo_window_offset(int64_t(std::round(path[i].y)), h, margin)};
      if (!have_pos || last_pos != at) {
        out.push_back({l, double(at.first), CmdTarget::crop_ho, CmdParam::x});
        out.push_back({l, double(at.second), CmdTarget::crop_ho, CmdParam::y});
        last_pos = at;
        have_pos = true;
      }
    } else {
      // Forgetting the position makes the next approach send both axes again.
      have_pos = false;
    }
    int64_t o = 0;
    if (first) {
      // Fades last 0.45 s, or half of a segment shorter than 0.9 s. For 2.0 to 3.0 s, time 2.225
      // has weight 0.5 and opacity 50.
      const double v = std::min((first->u - first->t) / 2, 0.45);
      double wgt = l < first->t + v ? (l - first->t) / v : l > first->u - v ? (first->u - l) / v : 1.0;
      wgt = std::clamp(wgt, 0.0, 1.0);
      o = int64_t(std::round(wgt * wgt * (3 - 2 * wgt) * 100));
    }
    // Still empty on the first entry, so an opacity is sent there even when it is 0.
    if (last_o != o) {
      // At whole opacity the mask passes as it is: its opacity filter is switched off
      // instead, and on again with the next opacity.
      if (o == 100) {
        out.push_back({l, 0, CmdTarget::lutyuv_ho, CmdParam::enable});
      } else {
        out.push_back({l, double(o) / 100.0, CmdTarget::lutyuv_ho, CmdParam::aa});
        if (last_o == 100) out.push_back({l, 1, CmdTarget::lutyuv_ho, CmdParam::enable});
      }
      last_o = o;
    }
  }
}

}  // namespace exporter
