// The tracker's sampler step, for tests that drive sampling by hand instead of through
// the 8 ms sampler thread.
#pragma once

#include <optional>

#include "recording/tracker.h"

namespace recording {

// tracker_start without the sampler thread.
TrackerHandle tracker_start_unsampled(const TrackTarget& target, bool smooth,
                                      std::optional<core::Instant> zero = std::nullopt);
// One pass of the sampler; `last` is the last mapped point, kept between passes.
void tracker_sample_once(Tracker& t, std::optional<TrackPoint>& last);

}  // namespace recording
