// A capture started ahead of its segment. Its ffmpeg loads (two hundred libraries: from a
// tenth of a second to seconds on a busy machine) and then waits, before it opens the
// screen, for its filter graph to come through a gate; a resume opens the gate and the
// capture grabs its first frame at once. One per system; a system without one starts the
// whole capture at the resume.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/process.h"

namespace recording {

class CaptureGate {
 public:
  virtual ~CaptureGate() = default;  // takes away what it made on disk
  // What ffmpeg reads its filter graph from ("-filter_complex_script").
  virtual const std::filesystem::path& path() const = 0;
  // Hands `graph` to the waiting `child`; false when it is not waiting (it ended, or does
  // not take the gate within a few seconds).
  virtual bool open(const std::string& graph, core::Child& child) = 0;
};

// None where the system offers no gate, or it could not be made.
std::unique_ptr<CaptureGate> make_capture_gate();

}  // namespace recording
