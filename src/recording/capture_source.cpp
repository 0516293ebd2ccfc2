#include "recording/capture_source.h"

#include <algorithm>

namespace recording {

namespace {

std::string num(uint64_t v) { return std::to_string(v); }
std::string snum(int64_t v) { return std::to_string(v); }

}  // namespace

janelas::Region unturned_region(const janelas::Region& r, uint32_t w, uint32_t h, uint32_t turn) {
  const int64_t x = r.x, y = r.y, rw = r.w, rh = r.h;
  switch (turn) {
    case 90:  // the image turned clockwise is the desktop
      return {int32_t(y), int32_t(int64_t(w) - x - rw), r.h, r.w};
    case 180:
      return {int32_t(int64_t(w) - x - rw), int32_t(int64_t(h) - y - rh), r.w, r.h};
    case 270:
      return {int32_t(int64_t(h) - y - rh), int32_t(x), r.h, r.w};
    default:
      return r;
  }
}

CaptureSource ddagrab_source(const CaptureTarget& target, uint32_t fps, uint32_t w, uint32_t h,
                             uint32_t draw_mouse) {
  CaptureSource s;
  s.to_memory = ",hwdownload,format=bgra";
  if (const auto* win = target.as_window()) {
    s.graph_head = "gfxcapture=hwnd=" + num(win->hwnd) + ":capture_cursor=" + num(draw_mouse) +
                   ":max_framerate=" + num(fps) + ":width=" + num(w) + ":height=" + num(h) +
                   ":resize_mode=scale_aspect:display_border=0";
    return s;
  }
  const MonitorTarget& m = *target.as_monitor();
  const uint32_t turn = m.rotation % 360;
  if (turn == 90) s.to_memory += ",transpose=clock";
  else if (turn == 180) s.to_memory += ",hflip,vflip";
  else if (turn == 270) s.to_memory += ",transpose=cclock";
  if (m.adapter != 0) {
    // A Direct3D 11 device on the monitor's own adapter, for the duplication filter.
    s.input_args = {"-init_hw_device", "d3d11va=dda:" + num(m.adapter), "-filter_hw_device", "dda"};
  }
  s.graph_head = "ddagrab=output_idx=" + num(m.output) + ":framerate=" + num(fps) + ":draw_mouse=" + num(draw_mouse);
  if (m.region) {
    const janelas::Region r = unturned_region(*m.region, m.desktop.w, m.desktop.h, turn);
    s.graph_head += ":video_size=" + num(r.w) + "x" + num(r.h) + ":offset_x=" + snum(r.x) + ":offset_y=" + snum(r.y);
  }
  return s;
}

CaptureSource x11grab_source(const X11Grab& grab, uint32_t fps, uint32_t video_w, uint32_t video_h,
                             uint32_t draw_mouse) {
  CaptureSource s;
  // Probing an input device reads frames for its stream details; one frame is enough,
  // and a start that fails (say, in the encoder) then fails within the early check.
  s.input_args = {"-f", "x11grab", "-probesize", "32", "-analyzeduration", "0", "-framerate", num(fps),
                  "-draw_mouse", num(draw_mouse)};
  s.graph_head = "[0:v]";
  // The grab's own layout on a 24-bit screen: naming it costs nothing, where turning it
  // into bgra (what the Windows sources download) took swscale's slow path and most of
  // the capture's CPU, which a busy machine paid in repeated frames.
  const std::string layout = "format=bgr0";
  if (grab.window != 0) {
    // Without a size the grab takes the window as it is now; scaling keeps every
    // segment at the recording's frame size.
    s.input_args.insert(s.input_args.end(), {"-window_id", num(grab.window)});
    s.to_memory = layout + ",scale=" + num(video_w) + ":" + num(video_h) + ":flags=bicubic";
  } else {
    // x11grab refuses negative offsets; the X root window starts at 0, 0 anyway.
    s.input_args.insert(s.input_args.end(),
                        {"-grab_x", snum(std::max<int32_t>(grab.x, 0)), "-grab_y", snum(std::max<int32_t>(grab.y, 0)),
                         "-video_size", num(grab.w) + "x" + num(grab.h)});
    s.to_memory = layout;
  }
  s.input_args.insert(s.input_args.end(), {"-i", grab.display});
  // ffmpeg 5.1 reads a lone input on its main thread, which after the first grab opens
  // the filters and the encoder before it grabs again: a change on the screen in that
  // stretch (70-430 ms here, longer on a busy machine) reached the picture late or not at all.
  // With a second input each input is read on a thread of its own, so the grabs keep
  // their beat from the first; this one gives one tiny frame, used by nothing, and ends.
  s.input_args.insert(s.input_args.end(), {"-f", "lavfi", "-i", "color=c=black:s=16x16:r=1:d=1"});
  return s;
}

}  // namespace recording
