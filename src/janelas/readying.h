// Readying a window target for the recording engine, and finding a recorded window
// again when its handle has gone stale.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "janelas/records.h"
#include "janelas/window_system.h"

namespace janelas {

// The client area that will be recorded, in physical pixels.
struct ReadiedArea {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  friend bool operator==(const ReadiedArea&, const ReadiedArea&) = default;
};

// Restores the window if it is minimised, raises it and waits (polling every 50 ms, at
// most 4 s, plus 350 ms to settle after a restore) until it has a client area of at
// least 2 × 2 pixels. The error is a sentence for the user. Blocks its thread: never
// call it on the event-loop thread. Sleeps and deadlines go through core::clock().
core::Result<ReadiedArea> prepare_window_for_capture(WindowSystem& sys, uint64_t hwnd);
core::Result<ReadiedArea> prepare_window_for_capture(uint64_t hwnd);

// The first of `handles` (front to back) that the window filter accepts and whose
// class and executable are the recorded ones (the executable's name compared without
// regard to ASCII case); the title and the old handle play no part.
std::optional<uint64_t> refind_window(WindowSystem& sys, std::span<const uint64_t> handles, uint32_t own_pid,
                                      const JanelaAlvo& target);
// Over the system's top-level windows, with the program's own process id.
std::optional<uint64_t> refind_window(const JanelaAlvo& target);

}  // namespace janelas
