#include "recording/rec_state.h"

#include <memory>

namespace recording {

SharedCounter make_counter(int64_t initial) { return std::make_shared<std::atomic<int64_t>>(initial); }

namespace {

void end_held_ffmpeg(std::unique_ptr<core::Child>& child) {
  if (!child) return;
  (void)child->kill();
  (void)child->wait();
  child.reset();
}

}  // namespace

// Ending the held ffmpeg first, then taking every field as the move constructor does,
// so a field added later cannot be left out of a hand-kept list.
Recording& Recording::operator=(Recording&& o) noexcept {
  if (this == &o) return *this;
  std::destroy_at(this);
  std::construct_at(this, std::move(o));
  return *this;
}

Recording::~Recording() { end_held_ffmpeg(ffmpeg_child); }

bool is_recording(RecState& state) {
  auto g = state.lock();
  if (!g) return false;
  return (**g).has_value();
}

}  // namespace recording
