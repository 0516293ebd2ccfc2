// Placeholder bodies until the capture lands; they keep the recording start linkable.
#include "recording/audio_capture.h"

namespace recording {

struct AudioShared {};

AudioCapture::AudioCapture(std::shared_ptr<AudioShared> shared, std::thread recorder)
    : shared_(std::move(shared)), recorder_(std::move(recorder)) {}
AudioCapture::AudioCapture(AudioCapture&&) noexcept = default;
AudioCapture& AudioCapture::operator=(AudioCapture&&) noexcept = default;
AudioCapture::~AudioCapture() {
  if (recorder_.joinable()) recorder_.join();
}

std::optional<AudioCapture> start_audio_recorder(bool, bool, const std::string&, core::Instant) {
  return std::nullopt;
}
void mark_paused(AudioCapture&) {}
void add_paused_time(AudioCapture&, core::Instant) {}
std::vector<WavInfo> stop_audio_recorder(AudioCapture&& a) {
  AudioCapture gone(std::move(a));
  return {};
}

}  // namespace recording
