// The export's one ffmpeg filter graph: the sendcmd inputs, ripples, ghosts and the
// cursor sprite over the video, the spotlight mask and the zoom, with every label and
// named instance the timed commands address.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/sendcmd_files.h"
#include "export/timing.h"
#include "recording/track_file.h"

namespace exporter {

using recording::TrackZoom;

struct GraphText {
  std::string text;
  std::string label;  // the graph's output: "cur", "holoed" or "zoomed"
};

// A path made safe inside a quoted filter argument: "\" to "/", ":" to "\:", "'" to
// "'\\\''".
std::string escape_filter_path(std::string_view text);

// A part of a longer export rendered on its own: zoompan counts the part's frames from
// 0, so the segments' frame numbers (taken on the whole export's base) are shifted by
// the part's first frame, and segments that miss the part are left out.
struct ZoomSpan {
  double base_ms = 0;        // the whole export's base
  double frame_offset = 0;   // the part's first frame in the whole export
  double frame_limit = INFINITY;  // the part's frame count
};

// The zoompan filter for the segments that cover at least half a frame, or none.
std::optional<std::string> build_zoompan_filter(const std::vector<TrackZoom>& zooms, uint32_t fps, const ZoomSpan& span,
                                                uint32_t w, uint32_t h);
inline std::optional<std::string> build_zoompan_filter(const std::vector<TrackZoom>& zooms, uint32_t fps,
                                                       double base_ms, uint32_t w, uint32_t h) {
  return build_zoompan_filter(zooms, fps, ZoomSpan{base_ms}, w, h);
}

// The side of the square patch of the picture in which each sprite is blended.
inline constexpr uint32_t kSpritePatch = 96;
// Whether the picture holds a patch; a smaller one, or one of unknown size, is blended
// whole.
bool sprite_patches(uint32_t w, uint32_t h);
// Rewrites the sorted cursor-branch commands for the patches: each sprite's position
// becomes its place inside its patch, preceded by the patch's own crop and overlay lines
// whenever the patch has to move. Times and order are kept.
void patch_sprite_commands(std::vector<SendCmd>& sorted, uint32_t w, uint32_t h);

// The sendcmd filters of the sprite and mask streams, each placed on its own stream
// ahead of the filters it drives.
struct StreamSendCmds {
  std::vector<std::string> cursor_sprite, ripple_sprite, mask;
};

// `filters` are the video's sendcmd filters; inputs are 0 video, 1 cursor sheet, 2 ripple
// sheet (with ripples), then the spotlight mask. `span` defaults to the whole export;
// `start` (a part's) to the values an export starts from.
GraphText build_cursor_graph(const std::vector<std::string>& filters, const ExportTiming& timing, bool ripples,
                             bool spotlight, const std::vector<TrackZoom>& zooms, uint32_t w, uint32_t h,
                             const std::optional<ZoomSpan>& span = std::nullopt, const StartValues* start = nullptr,
                             const StreamSendCmds& streams = {});
// `holo_file` is given when the spotlight is drawn (mask input 1); its commands all
// drive the mask stream, whose sendcmd filters are `mask_filters`.
GraphText build_plain_graph(const std::optional<std::string>& holo_file, const ExportTiming& timing,
                            const std::vector<TrackZoom>& zooms, uint32_t w, uint32_t h,
                            const std::optional<ZoomSpan>& span = std::nullopt, const StartValues* start = nullptr,
                            const std::vector<std::string>& mask_filters = {});

}  // namespace exporter
