// The start_recording command: refuses a second recording, stops the level meter, runs
// the blocking start on the pool, stores the new recording and starts its watchdog.
#pragma once

#include "core/result.h"
#include "host/app.h"
#include "recording/capture_start.h"
#include "recording/rec_state.h"

namespace recording {

// Emitted once the recording is stored, one event for each sound source asked for that
// could not be opened; the payload is the sentence to show.
inline constexpr const char* kAudioUnavailableEvent = "audio-indisponivel";

core::Result<void> start_recording(host::App& app, RecState& state, StartRequest req);

}  // namespace recording
