// The end of a take: stopping every producer (audio, tracker, ffmpeg and the threads
// that served the segments), joining the segments into the take, the latency log, the
// audio mix (or the pending-mix file) and the track file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/app.h"
#include "recording/next_segment.h"  // free_space, install_free_space_source
#include "recording/rec_state.h"

namespace recording {

// Finishes `recording` on the calling thread; with no `app` no event is emitted. Never
// fails: every step goes on after a failed one and leaves what it could make. The path
// the take was written at: its own, or a free one beside it when something took its
// place meanwhile (none when every name was taken: its files stay for recovery).
std::optional<std::string> finish_recording(Recording recording, host::App* app);

// What a finish made, and what it could not keep in place.
struct FinishOutcome {
  // As finish_recording answers.
  std::optional<std::string> path;
  // The disk had no room to join the segments: they stay as they are, with the sound,
  // its recipe and the cursor journal, for a recovery once there is room.
  bool segments_left = false;
  // The system's reason when the track file could not be written; `journal_left` tells
  // whether the cursor journal stayed for a recovery.
  std::optional<std::string> track_failure;
  bool journal_left = false;
  // The sound could not be mixed and its recipe could not be written either.
  bool sound_unoffered = false;
  // The sound could not be mixed; its files and recipe wait beside the take for a remux.
  bool sound_waiting = false;
  // A sound source stopped during the take and could not be reopened (its sentence).
  std::vector<std::string> audio_lost;
  // The sentence for the main window when much of the picture had to be held.
  std::optional<std::string> notice;
};
FinishOutcome finish_take(Recording recording, host::App* app);
// The sentence for the page when something was not kept in place; none when all was.
std::optional<std::string> finish_loss_text(const FinishOutcome& o, const std::string& asked);

// The `stop_recording` command (run as a task): takes the recording out of `state`,
// finishes it on the blocking pool, and judges the take by its video file. Its answer:
// {"aviso": the sentence the main window shows once, or null}.
core::Result<core::json::Json> stop_recording(host::App& app, RecState& state);

// For "Sair" and the updater's installer start: finishes a running recording on the
// calling thread without events, then waits for the finishes already under way, so that
// no join or mix is cut off by the exit.
void finish_before_quit(host::App& app);

// Whether the take's folder has room to join the complete ones of `segments` into it:
// their bytes and a little more. Always when fewer than two are complete (one becomes
// the take by a rename, which needs no room) or the room cannot be told.
bool room_to_join(const std::vector<std::string>& segments, const std::string& take);

// ---- the pure parts ----------------------------------------------------------------

// A start offset from a video latency, as takes made before the one clock kept it.
uint32_t start_offset_for(int64_t video_latency);
// One line of the latency log.
std::string latency_log_line(int64_t unix_seconds, int64_t direta, int64_t saida, const std::string& output_path);

}  // namespace recording
