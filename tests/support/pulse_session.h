// A private PulseAudio server for the tests: two null sinks, "ondara_sys" (the default
// sink, whose monitor is the system sound) and "ondara_mic" (whose monitor is the
// default source, standing in for a microphone), on a socket of its own; the tests'
// own process connects to it through PULSE_SERVER. Tones are played into either sink.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/process.h"
#include "support/temp_tree.h"

namespace testsupport {

class PulseSession {
 public:
  PulseSession();
  ~PulseSession();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Plays a sine of that peak amplitude into the sink, for `seconds`, in the background.
  void play_tone(const std::string& sink, double amplitude, int seconds);
  // Keeps a low-latency recorder on each sink's monitor for the session's life, as a
  // desktop whose sound is in use has. A null sink that nothing reads at low latency
  // renders ahead in blocks of about 2 s, so a recorder that connects to it then gets
  // its first sound only at the next block, up to 2 s later: an artefact of the stand-in
  // server, not of a sound device.
  void keep_monitors_live();
  // Records what the sink plays from now on; heard_peak() ends that and gives the loudest
  // sample's magnitude (0 when nothing was heard).
  void start_listening(const std::string& sink);
  float heard_peak();

 private:
  TempTree dir_;
  std::string socket_;
  std::unique_ptr<core::Child> server_;
  std::vector<std::unique_ptr<core::Child>> players_;
  std::unique_ptr<core::Child> listener_;
  // Ends the recording started by start_listening, if one runs.
  void end_listening();
  std::string error_;
};

}  // namespace testsupport
