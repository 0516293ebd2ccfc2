// Brings the samples of a device opened during a take to the format of the take's WAV
// file, which was fixed by the first device: the default device may change to one with
// other channels or another rate (a headset after the speakers), and the file goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace recording {

class SampleAdapter {
 public:
  SampleAdapter(uint16_t in_channels, uint32_t in_rate, uint16_t out_channels, uint32_t out_rate);

  // Interleaved input (`n` values) to interleaved output, appended to `out`. Channels:
  // the same ones where both have them, mono spread to all, many averaged to mono.
  // Rate: linear interpolation, carried across buffers.
  void convert(const float* in, size_t n, std::vector<float>& out);
  bool passthrough() const { return in_ch_ == out_ch_ && in_rate_ == out_rate_; }

 private:
  void map_frame(const float* in, float* out) const;

  uint16_t in_ch_, out_ch_;
  uint32_t in_rate_, out_rate_;
  double step_;              // input frames per output frame
  double pos_ = 0;           // of the next output frame, from `prev_` on
  std::vector<float> prev_;  // the last input frame of the buffer before, mapped
  std::vector<float> frames_;
};

}  // namespace recording
