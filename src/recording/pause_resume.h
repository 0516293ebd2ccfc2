// Pausing and resuming a running recording. A pause ends the current segment's ffmpeg
// on a thread of its own; a resume starts the next numbered segment beside the take.
#pragma once

#include <optional>
#include <vector>

#include "core/result.h"
#include "recording/rec_state.h"
#include "core/thread.h"

namespace recording {

core::Result<void> pause_recording(RecState& state);
core::Result<void> resume_recording(RecState& state);

// Joins the stop threads in order, then the progress reader; results are discarded.
void join_segment_stops(std::vector<core::Thread> stops, std::optional<core::Thread> reader);

}  // namespace recording
