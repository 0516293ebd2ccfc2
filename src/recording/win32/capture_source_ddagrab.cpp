/*
 * Answers the platform-neutral questions about the capture source and its needs by passing them
 * unchanged to the ddagrab functions.
 */
#include "recording/capture_source.h"
#include "recording/ffmpeg_features.h"

namespace recording {

CaptureSource capture_source(const CaptureTarget& target, uint32_t fps, uint32_t w, uint32_t h,
                             uint32_t draw_mouse) {
  return ddagrab_source(target, fps, w, h, draw_mouse);
}

CaptureNeeds capture_needs(bool window) { return ddagrab_needs(window); }

}  // namespace recording
