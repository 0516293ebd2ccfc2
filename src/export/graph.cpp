#include "export/graph.h"

#include <algorithm>

#include "core/text.h"
#include "export/holo.h"
#include "export/sendcmd_files.h"

namespace exporter {

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// The sprites and the mask are single images: cloned into streams at the drawing rate.
// A start value as the graph writes it: whole pixels for offsets, the mask's opacity
// with three decimals (0 as a whole export has it).
std::string start_px(const StartValues* s, CmdTarget t, CmdParam p) { return num(int64_t(s ? s->get(t, p, 0) : 0)); }
std::string start_alpha(const StartValues* s) {
  return fixed(s ? s->get(CmdTarget::lutyuv_ho, CmdParam::aa, 0) : 0, 3);
}

// A still image cloned for as long as the export (or its part) lasts, and a second more:
// never without end, so a part whose video ends early (or never starts) ends too, instead
// of piling up sprite frames that no video frame will take.
std::string held_image(const ExportTiming& timing) {
  return "tpad=stop_duration=" + fixed(timing.export_len + 1.0, 3) + ":stop_mode=clone";
}
// A sprite sheet (or a sprite cut from it once) in the format of the overlay that blends
// it, converted once before it is cloned: converted on every frame instead, the sprites
// cost a part some 5 % of its CPU time, nearly half of all its drawing. The crops cut
// ripples at multiples of 160 pixels, cells of 4:2:0 that the conversion keeps whole.
std::string sprite_stream(const ExportTiming& timing, uint32_t fps, const char* pix_fmt) {
  return std::string("format=") + pix_fmt + "," + held_image(timing) + ",fps=" + num(fps);
}
// The overlays blend ripples in the video's 4:2:0 and the cursor and ghosts in 4:4:4.
const char* const kRippleFormat = "yuva420p";
const char* const kCursorFormat = "yuva444p";

// Scaling the mask to twice the picture on every frame costs more than all the other
// drawing together, and outside its windows the overlay leaves the mask unused. So only
// the frames of the windows pass (two frames wider, for the rounding of their times),
// and the stream ends after the last one. They are chosen after the mask's own sendcmd
// filters, which thus still see every frame and apply each opacity at its time.
std::string mask_frames(const ExportTiming& timing, uint32_t fps) {
  const double margin = 2.0 / fps;
  std::vector<std::string> terms;
  double end = 0;
  for (const auto& w : holo_windows(timing.holos, timing.base_ms)) {
    terms.push_back("between(t," + fixed(w.from - margin, 3) + "," + fixed(w.to + margin, 3) + ")");
    end = std::max(end, w.to + margin);
  }
  if (terms.empty()) return "";
  return "trim=end=" + fixed(end, 3) + ",select='" + grouped_sum(terms) + "',";
}

// ",f1,f2" for filters to follow others on a stream; nothing for none.
std::string chained(const std::vector<std::string>& filters) {
  std::string out;
  for (const auto& f : filters) out += "," + f;
  return out;
}

// The spotlight mask stream, ending in [homask]: scaled to twice the picture, framed
// and converted to the video's 4:2:0 once; then on every frame of its windows a window
// of the picture's size is cut at the cursor and its opacity applied, all on an image
// no larger than the picture.
std::string mask_stream(int input, const ExportTiming& timing, uint32_t fps, const std::vector<std::string>& filters,
                        uint32_t w, uint32_t h, const StartValues* start) {
  const int64_t W = holo_side(w), H = holo_side(h), M = holo_margin(w, h);
  return "[" + num(input) + ":v]format=rgba,scale=" + num(2 * W) + ":" + num(2 * H) + ":flags=bilinear,pad=" +
         num(2 * W + 2 * M) + ":" + num(2 * H + 2 * M) + ":" + num(M) + ":" + num(M) +
         ":color=0x0000009e,format=yuva420p," + held_image(timing) + ",fps=" + num(fps) + chained(filters) + "," +
         mask_frames(timing, fps) + "crop@ho=w=" + num(W) + ":h=" + num(H) + ":x=" +
         start_px(start, CmdTarget::crop_ho, CmdParam::x) + ":y=" + start_px(start, CmdTarget::crop_ho, CmdParam::y) +
         ":exact=1,lutyuv@ho=a=val*" + start_alpha(start) + "+0.5[homask];";
}

// Every sprite overlay's options end with this. While its second input still
// synchronises, ffmpeg's frame sync copies the whole main picture before each blend
// whenever that input's next frame has not come in yet, which is nearly always: a 1080p
// copy per overlay per frame, nine a frame in the cursor graph. Without it only the
// decoder's frame is copied, once. The sprite streams outlast the video, so passing the
// picture through once a second input ends changes no frame. The spotlight keeps the
// default: its mask ends after its last window, and a part then lost its last frame.
const char* const kNoRepeat = ":repeatlast=0";

std::string spotlight_overlay(const std::string& from, const ExportTiming& timing) {
  return "[" + from + "][homask]overlay@ho=x=0:y=0:enable='" + holo_enable_expr(timing.holos, timing.base_ms) +
         "'[holoed]";
}

// A sprite blended in full chroma (its eighth-of-a-pixel phases need odd positions,
// which 4:2:0 would round to even) over a patch of the picture only: the patch is cut
// at an even position, blended in 4:4:4 and laid back in the video's own format.
std::string patch_overlay(const std::string& from, const std::string& sprite, const char* name, const std::string& to,
                          const std::string& x, const std::string& y) {
  const std::string n = name, P = num(kSpritePatch);
  return "[" + from + "]split[" + n + "m][" + n + "c];[" + n + "c]crop@p" + n + "=w=" + P + ":h=" + P +
         ":x=0:y=0[" + n + "p];[" + n + "p][" + sprite + "]overlay@" + n + "=x=" + x + ":y=" + y +
         ":eval=frame:format=yuv444" + kNoRepeat + "[" + n + "d];[" + n + "m][" + n + "d]overlay@p" + n +
         "=x=0:y=0:eval=frame" + kNoRepeat + "[" + to + "]";
}

}  // namespace

bool sprite_patches(uint32_t w, uint32_t h) { return w >= kSpritePatch && h >= kSpritePatch; }

void patch_sprite_commands(std::vector<SendCmd>& sorted, uint32_t w, uint32_t h) {
  // The sprite's place inside its patch, kept between `edge` and P - cell - edge so
  // that the 4:4:4 round trip's filters never reach it at the patch's border; the patch
  // moves (recentred) only when the sprite leaves that range.
  constexpr int64_t P = kSpritePatch, cell = 56, edge = 8, mid = (P - cell) / 2;
  int64_t origin[3][2] = {};  // each patch's corner, per sprite and axis
  std::vector<SendCmd> out;
  out.reserve(sorted.size() + sorted.size() / 4);
  for (const auto& c : sorted) {
    int s = c.target == CmdTarget::overlay_g0 ? 0 : c.target == CmdTarget::overlay_g1 ? 1
                                                   : c.target == CmdTarget::overlay_cur ? 2 : -1;
    if (s < 0) {
      out.push_back(c);
      continue;
    }
    const int a = c.param == CmdParam::x ? 0 : 1;
    const int64_t size = a == 0 ? w : h, v = int64_t(c.value);
    int64_t& at = origin[s][a];
    const bool parked = v <= -9999;  // a parked ghost leaves its patch where it was
    if (!parked && (v - at < edge || v - at > P - cell - edge)) {
      const int64_t want = std::clamp<int64_t>((v - mid) & ~int64_t(1), 0, (size - P) & ~int64_t(1));
      if (want != at) {
        at = want;
        static constexpr CmdTarget crops[3] = {CmdTarget::crop_pg0, CmdTarget::crop_pg1, CmdTarget::crop_pcur};
        static constexpr CmdTarget backs[3] = {CmdTarget::overlay_pg0, CmdTarget::overlay_pg1, CmdTarget::overlay_pcur};
        out.push_back({c.time, double(at), crops[s], c.param});
        out.push_back({c.time, double(at), backs[s], c.param});
      }
    }
    out.push_back({c.time, double(v - at), c.target, c.param});
  }
  sorted = std::move(out);
}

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
  std::string S;
  for (const auto& f : filters) S += (S.empty() ? "" : ",") + f;

  std::string g;
  if (fps == timing.source_fps)
    g += "[0:v]" + S + "[base];";
  else
    g += "[0:v]fps=" + num(fps) + "," + S + "[base];";
  std::string L = "base";
  if (ripples) {
    g += "[2:v]format=rgba," + sprite_stream(timing, fps, kRippleFormat) + chained(streams.ripple_sprite) +
         ",split=4[sh0][sh1][sh2][sh3];";
    for (int i = 0; i < 4; ++i) {
      const auto slot = CmdTarget(size_t(CmdTarget::crop_r0) + size_t(i));
      g += "[sh" + num(i) + "]crop@r" + num(i) + "=w=160:h=160:x=" + start_px(start, slot, CmdParam::x) +
           ":y=" + start_px(start, slot, CmdParam::y) + "[r" + num(i) + "];";
    }
    for (int i = 0; i < 4; ++i) {
      std::string next = "b" + num(i + 1);
      g += "[" + L + "][r" + num(i) + "]overlay@o" + num(i) + "=x=-9999:y=-9999:eval=frame" + kNoRepeat + "[" + next +
           "];";
      L = next;
    }
  }
  // The ghosts are the sheet's first cell, faded once.
  g += "[1:v]format=rgba,split=3[csm][cg0][cg1];";
  g += "[cg0]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.34," + sprite_stream(timing, fps, kCursorFormat) +
       "[g0spr];";
  g += "[cg1]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.18," + sprite_stream(timing, fps, kCursorFormat) +
       "[g1spr];";
  g += "[csm]" + sprite_stream(timing, fps, kCursorFormat) + chained(streams.cursor_sprite) +
       ",crop@cur=w=56:h=56:x=" + start_px(start, CmdTarget::crop_cur, CmdParam::x) +
       ":y=" + start_px(start, CmdTarget::crop_cur, CmdParam::y) + "[curspr];";
  if (sprite_patches(w, h)) {
    g += patch_overlay(L, "g0spr", "g0", "gb0", "-9999", "-9999") + ";";
    g += patch_overlay("gb0", "g1spr", "g1", "gb1", "-9999", "-9999") + ";";
    g += patch_overlay("gb1", "curspr", "cur", "cur", "0", "0");
  } else {
    // A picture smaller than a patch (or of unknown size) is blended whole in 4:4:4.
    for (int i = 0; i < 2; ++i) {
      std::string next = "gb" + num(i);
      g += "[" + L + "][g" + num(i) + "spr]overlay@g" + num(i) + "=x=-9999:y=-9999:eval=frame:format=yuv444" +
           kNoRepeat + "[" + next + "];";
      L = next;
    }
    g += "[" + L + "][curspr]overlay@cur=x=0:y=0:eval=frame:format=yuv444" + kNoRepeat + "[cur]";
  }
  L = "cur";
  if (spotlight) {
    g += ";" + mask_stream(ripples ? 3 : 2, timing, fps, streams.mask, w, h, start) + spotlight_overlay("cur", timing);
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
  // The spotlight's commands all drive its mask stream; the video carries none.
  std::string g;
  const std::string I = "0:v";
  if (auto Z = build_zoompan_filter(zooms, timing.source_fps, span.value_or(ZoomSpan{timing.base_ms}), w, h))
    // zoompan counts input frames; the stream is held at the rate its frame numbers
    // were computed for.
    g += "[" + I + "]fps=" + num(timing.source_fps) + "," + *Z + "[zoomed]";
  else
    g += "[" + I + "]null[zoomed]";
  if (!holo_file) return {g, "zoomed"};
  g += ";" + mask_stream(1, timing, timing.source_fps, mask_filters, w, h, start) + spotlight_overlay("zoomed", timing);
  return {g, "holoed"};
}

}  // namespace exporter
