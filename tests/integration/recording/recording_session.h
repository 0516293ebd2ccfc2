// What the recording tests share: one X server, one headless application with the
// recording state for the whole run (the engine's detached threads keep pointing at
// them), the commands through the dispatcher, and ffprobe's view of a segment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "janelas/records.h"
#include "recording/rec_state.h"
#include "support/invoke_harness.h"
#include "support/temp_tree.h"

namespace testsupport {

class XvfbServer;

struct Probed {
  bool playable = false;
  uint32_t w = 0, h = 0;
  uint64_t frames = 0;
};
// ffprobe's reading of a video file: its first video stream's size and decoded frames.
Probed ffprobe_video(const std::string& path);

class RecordingSession {
 public:
  static RecordingSession& get();  // starts Xvfb on first use
  // Ends the X server (at exit).
  static void shutdown();

  bool ok() const;
  std::string error() const;
  InvokeHarness& harness() { return *harness_; }
  host::App& app() { return harness_->app(); }
  recording::RecState& state() { return app().state<recording::RecState>(); }
  janelas::MonitorGeom monitor() const { return monitor_; }

  // Answers of the commands, by name and JSON arguments.
  Answer call(const std::string& name, const core::json::Json& args = core::json::Json::object());
  // The events since the last mark().
  std::vector<std::pair<std::string, core::json::Json>> events_since_mark();
  void mark();
  // Waits (in real time, at most `seconds`) until `event` has been emitted since the mark.
  std::optional<core::json::Json> wait_event(const std::string& event, int seconds);

  // Runs `f` on the stored recording under the lock; false when none is stored.
  bool with_recording(const std::function<void(recording::Recording&)>& f);
  // Ends the stored recording without a finish (its segments stay) and returns them.
  std::vector<std::string> end_take();

 private:
  RecordingSession();
  XvfbServer* xvfb_ = nullptr;
  InvokeHarness* harness_ = nullptr;
  janelas::MonitorGeom monitor_;
  std::string ffmpeg_error_;
  size_t mark_ = 0;
};

}  // namespace testsupport
