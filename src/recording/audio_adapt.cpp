/*
 * Converts interleaved audio buffer by buffer, first the channels of each frame, then the rate.
 * The last mapped frame and the fractional read position pass from one call to the next, so
 * buffers must arrive in order and each stream needs its own adapter.
 */
#include "recording/audio_adapt.h"

#include <algorithm>
#include <cmath>

namespace recording {

// Zeros are raised to 1, so neither the frame count nor the step divides by zero.
SampleAdapter::SampleAdapter(uint16_t in_channels, uint32_t in_rate, uint16_t out_channels, uint32_t out_rate)
    : in_ch_(std::max<uint16_t>(in_channels, 1)),
      out_ch_(std::max<uint16_t>(out_channels, 1)),
      in_rate_(std::max<uint32_t>(in_rate, 1)),
      out_rate_(std::max<uint32_t>(out_rate, 1)),
      step_(double(in_rate_) / double(out_rate_)),
      prev_(out_ch_, 0.0f) {}

void SampleAdapter::map_frame(const float* in, float* out) const {
  if (in_ch_ == out_ch_) {
    std::copy(in, in + in_ch_, out);
  } else if (out_ch_ == 1) {
    float sum = 0;
    for (uint16_t c = 0; c < in_ch_; ++c) sum += in[c];
    out[0] = sum / float(in_ch_);
  } else if (in_ch_ == 1) {
    std::fill(out, out + out_ch_, in[0]);
  } else {
    for (uint16_t c = 0; c < out_ch_; ++c) out[c] = c < in_ch_ ? in[c] : 0.0f;
  }
}

void SampleAdapter::convert(const float* in, size_t n, std::vector<float>& out) {
  const size_t frames = n / in_ch_;
  if (passthrough()) {
    out.insert(out.end(), in, in + frames * in_ch_);
    return;
  }
  // frames_ holds prev_ then this buffer's frames, all in the output's channels.
  frames_.resize((frames + 1) * out_ch_);
  std::copy(prev_.begin(), prev_.end(), frames_.begin());
  for (size_t f = 0; f < frames; ++f) map_frame(in + f * in_ch_, frames_.data() + (f + 1) * out_ch_);
  if (in_rate_ == out_rate_) {
    out.insert(out.end(), frames_.begin() + out_ch_, frames_.end());
  } else {
    // Position 0 is `prev_`, and staying below `frames` keeps `b` inside the buffer. At step 2
    // with 3 frames it reads 0 and 2, then carries 4 - 3 = 1.
    while (pos_ < double(frames)) {
      const size_t i = size_t(pos_);
      const float t = float(pos_ - double(i));
      const float* a = frames_.data() + i * out_ch_;
      const float* b = a + out_ch_;
      for (uint16_t c = 0; c < out_ch_; ++c) out.push_back(a[c] + (b[c] - a[c]) * t);
      pos_ += step_;
    }
    pos_ -= double(frames);
  }
  std::copy(frames_.end() - out_ch_, frames_.end(), prev_.begin());
}

}  // namespace recording
