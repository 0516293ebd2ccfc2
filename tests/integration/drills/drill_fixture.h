// The fixture the failure drills share: the recording session and the drills' one sound
// server (a drill skips with the reason when either cannot start), a mark before each
// drill so that its events are its own, the take ended after it, and a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "drill_support.h"
#include "support/pulse_session.h"
#include "integration/recording/recording_session.h"
#include "support/temp_tree.h"
#include "support/unavailable.h"

namespace testsupport {

class DrillFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session().ok()) ONDARA_UNAVAILABLE(session().error());
    if (!pulse().ok()) ONDARA_UNAVAILABLE(pulse().error());
    session().mark();
  }
  void TearDown() override {
    if (session().ok()) session().end_take();
  }
  static RecordingSession& session() { return RecordingSession::get(); }
  // Both sources open on its null sinks; silence is recorded like any sound.
  static PulseSession& pulse() { return drill_pulse(); }
  static Answer call(const std::string& name, const core::json::Json& args = core::json::Json::object()) {
    return session().call(name, args);
  }

  TempTree dir;
};

}  // namespace testsupport
