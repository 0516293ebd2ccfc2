// What the start of a recording needs from the finishing of a take, until the finishing
// has a header of its own: a recording that could not be stored is finished at once.
#pragma once

#include "host/app.h"
#include "recording/rec_state.h"

namespace recording {

// Finishes `recording` (owned from here on); with no application no event is sent.
void finish_recording(Recording recording, host::App* app);

}  // namespace recording
