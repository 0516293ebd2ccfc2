#include "export/graph.h"

#include <algorithm>

#include "core/text.h"
#include "export/holo.h"
#include "export/sendcmd_files.h"

namespace exporter {

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// The sprites and the mask are single images: cloned into streams at the drawing rate.
// A start value as the graph writes it: whole pixels for offsets, the mask's opacity in
// hundredths ("0" as a whole export has it).
std::string start_px(const StartValues* s, CmdTarget t, CmdParam p) { return num(int64_t(s ? s->get(t, p, 0) : 0)); }
std::string start_alpha(const StartValues* s) {
  const double a = s ? s->get(CmdTarget::colorchannelmixer_ho, CmdParam::aa, 0) : 0;
  return a == 0 ? "0" : fixed(a, 2);
}

std::string sprite_stream(uint32_t fps) { return "tpad=stop=-1:stop_mode=clone,fps=" + num(fps) + ",format=rgba"; }

// Scaling the mask to twice the picture on every frame costs more than all the other
// drawing together, and outside its windows the overlay leaves the mask unused. So only
// the frames of the windows pass (two frames wider, for the rounding of their times),
// and the stream ends after the last one. They are chosen after the mask's own sendcmd
// filters, which thus still see every frame and apply each opacity at its time.
std::string mask_frames(const ExportTiming& timing, uint32_t fps) {
  const double margin = 2.0 / fps;
  std::string terms;
  double end = 0;
  for (const auto& w : holo_windows(timing.holos, timing.base_ms)) {
    terms += (terms.empty() ? "between(t," : "+between(t,") + fixed(w.from - margin, 3) + "," + fixed(w.to + margin, 3) + ")";
    end = std::max(end, w.to + margin);
  }
  if (terms.empty()) return "";
  return "trim=end=" + fixed(end, 3) + ",select='" + terms + "',";
}

// ",f1,f2" for filters to follow others on a stream; nothing for none.
std::string chained(const std::vector<std::string>& filters) {
  std::string out;
  for (const auto& f : filters) out += "," + f;
  return out;
}

}  // namespace

std::string escape_filter_path(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') out += '/';
    else if (c == ':') out += "\\:";
    else if (c == '\'') out += "'\\\\\\''";
    else out += c;
  }
  return out;
}

std::optional<std::string> build_zoompan_filter(const std::vector<TrackZoom>& zooms, uint32_t fps, const ZoomSpan& span,
                                                uint32_t w, uint32_t h) {
  if (zooms.empty()) return std::nullopt;
  const double ramp = std::max(0.45 * fps, 1.0);
  std::string z = "1", X = "0", Y = "0";
  bool kept = false;
  for (const auto& zm : zooms) {
    const double fs = std::max((zm.start - span.base_ms) / 1000.0 * fps, 0.0) - span.frame_offset;
    const double fe = std::max((zm.end - span.base_ms) / 1000.0 * fps, 0.0) - span.frame_offset;
    if (!(fe > fs + 0.5)) continue;
    if (fe <= 0 || fs >= span.frame_limit) continue;  // zooms nothing of this part
    kept = true;
    auto smooth = [](const std::string& ramp_text) {
      std::string c = "clip(" + ramp_text + ",0,1)";
      return "(" + c + "*" + c + "*(3-2*" + c + "))";
    };
    const std::string up = "(in-" + fixed(fs, 1) + ")/" + fixed(ramp, 3);
    const std::string down = "(" + fixed(fe, 1) + "-in)/" + fixed(ramp, 3);
    const std::string M = "min(" + smooth(up) + "," + smooth(down) + ")";
    z = "max(" + z + ",(1/(1-" + fixed(0.5, 4) + "*" + M + ")))";
    // The top-left corner of a half-size window centred on the point, inside the picture.
    const double px = std::min(std::max(zm.x - w / 4.0, 0.0), w / 2.0);
    const double py = std::min(std::max(zm.y - h / 4.0, 0.0), h / 2.0);
    const std::string span = "if(between(in," + fixed(fs, 1) + "," + fixed(fe, 1) + "),";
    X = span + fixed(px, 1) + "*" + M + "," + X + ")";
    Y = span + fixed(py, 1) + "*" + M + "," + Y + ")";
  }
  if (!kept) return std::nullopt;
  return "zoompan=z='" + z + "':x='clip(" + X + ",0,iw-iw/zoom)':y='clip(" + Y + ",0,ih-ih/zoom)':d=1:s=" + num(w) +
         "x" + num(h) + ":fps=" + num(fps);
}

GraphText build_cursor_graph(const std::vector<std::string>& filters, const ExportTiming& timing, bool ripples,
                             bool spotlight, const std::vector<TrackZoom>& zooms, uint32_t w, uint32_t h,
                             const std::optional<ZoomSpan>& span, const StartValues* start,
                             const StreamSendCmds& streams) {
  const uint32_t fps = timing.output_fps;
  const std::string R = sprite_stream(fps);
  std::string S;
  for (const auto& f : filters) S += (S.empty() ? "" : ",") + f;

  std::string g;
  if (fps == timing.source_fps)
    g += "[0:v]" + S + "[base];";
  else
    g += "[0:v]fps=" + num(fps) + "," + S + "[base];";
  std::string L = "base";
  if (ripples) {
    g += "[2:v]" + R + chained(streams.ripple_sprite) + ",split=4[sh0][sh1][sh2][sh3];";
    for (int i = 0; i < 4; ++i) {
      const auto slot = CmdTarget(size_t(CmdTarget::crop_r0) + size_t(i));
      g += "[sh" + num(i) + "]crop@r" + num(i) + "=w=160:h=160:x=" + start_px(start, slot, CmdParam::x) +
           ":y=" + start_px(start, slot, CmdParam::y) + "[r" + num(i) + "];";
    }
    for (int i = 0; i < 4; ++i) {
      std::string next = "b" + num(i + 1);
      g += "[" + L + "][r" + num(i) + "]overlay@o" + num(i) + "=x=-9999:y=-9999:eval=frame[" + next + "];";
      L = next;
    }
  }
  g += "[1:v]" + R + chained(streams.cursor_sprite) + ",split=3[csm][cg0][cg1];";
  g += "[cg0]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.34[g0spr];";
  g += "[cg1]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.18[g1spr];";
  // The cursor sheet is drawn at eighth-of-a-pixel phases; overlay's 4:2:0 mode would
  // truncate positions to even pixels, so the sprites are laid in full chroma.
  for (int i = 0; i < 2; ++i) {
    std::string next = "gb" + num(i);
    g += "[" + L + "][g" + num(i) + "spr]overlay@g" + num(i) + "=x=-9999:y=-9999:eval=frame:format=yuv444[" + next + "];";
    L = next;
  }
  g += "[csm]crop@cur=w=56:h=56:x=" + start_px(start, CmdTarget::crop_cur, CmdParam::x) +
       ":y=" + start_px(start, CmdTarget::crop_cur, CmdParam::y) + "[curspr];";
  g += "[" + L + "][curspr]overlay@cur=x=0:y=0:eval=frame:format=yuv444[cur]";
  L = "cur";
  if (spotlight) {
    const std::string blanks(17, ' ');
    g += ";[" + num(ripples ? 3 : 2) + ":v]format=rgba,tpad=stop=-1:stop_mode=clone,fps=" + num(fps) +
         chained(streams.mask) + "," + mask_frames(timing, fps) + blanks + "colorchannelmixer@ho=aa=" + start_alpha(start) + "," + blanks + "scale=" + num(2 * int64_t(w)) + ":" +
         num(2 * int64_t(h)) + ":flags=bilinear[homask];";
    g += "[cur][homask]overlay@ho=x=-9999:y=-9999:eval=frame:enable='" + holo_enable_expr(timing.holos, timing.base_ms) +
         "'[holoed]";
    L = "holoed";
  }
  if (auto Z = build_zoompan_filter(zooms, fps, span.value_or(ZoomSpan{timing.base_ms}), w, h)) {
    g += ";[" + L + "]" + *Z + "[zoomed]";
    L = "zoomed";
  }
  return {g, L};
}

GraphText build_plain_graph(const std::optional<std::string>& holo_file, const ExportTiming& timing,
                            const std::vector<TrackZoom>& zooms, uint32_t w, uint32_t h,
                            const std::optional<ZoomSpan>& span, const StartValues* start,
                            const std::vector<std::string>& mask_filters) {
  std::string g;
  std::string I = "0:v";
  if (holo_file) {
    g += "[0:v]sendcmd=f='" + escape_filter_path(*holo_file) + "'[base];";
    I = "base";
  }
  if (auto Z = build_zoompan_filter(zooms, timing.source_fps, span.value_or(ZoomSpan{timing.base_ms}), w, h))
    // zoompan counts input frames; the stream is held at the rate its frame numbers
    // were computed for.
    g += "[" + I + "]fps=" + num(timing.source_fps) + "," + *Z + "[zoomed]";
  else
    g += "[" + I + "]null[zoomed]";
  if (!holo_file) return {g, "zoomed"};
  const std::string blanks(21, ' ');
  g += ";[1:v]format=rgba,tpad=stop=-1:stop_mode=clone,fps=" + num(timing.source_fps) + chained(mask_filters) + "," +
       mask_frames(timing, timing.source_fps) + blanks + "colorchannelmixer@ho=aa=" + start_alpha(start) + "," + blanks + "scale=" + num(2 * int64_t(w)) + ":" +
       num(2 * int64_t(h)) + ":flags=bilinear[homask];" + blanks + "[zoomed][homask]overlay@ho=x=-9999:y=-9999:eval=frame:enable='" +
       holo_enable_expr(timing.holos, timing.base_ms) + "'[holoed]";
  return {g, "holoed"};
}

}  // namespace exporter
