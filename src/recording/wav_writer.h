// A writer of 32-bit IEEE float WAV files, buffered, one sample at a time.
//
// A plain RIFF file counts its sizes in 32 bits and wraps after 4 GiB (about three hours
// of stereo float at 48 kHz, far less for surround loopback). The header therefore
// reserves room for an RF64 "ds64" chunk (as a "JUNK" chunk, which every reader skips);
// a file that outgrows the 32-bit sizes is turned into RF64 when it is finalised, which
// ffmpeg reads. Smaller files stay plain RIFF WAVE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/result.h"

namespace recording {

class WavWriter {
 public:
  // Creates (or truncates) the file and writes a provisional header.
  static core::Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path, uint16_t channels,
                                                         uint32_t sample_rate);
  ~WavWriter();  // finalises when finalise() was not called; errors are dropped

  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // One value of one channel. Failures surface at finalise().
  void write_sample(float s);
  void write_silence(uint64_t samples);
  uint64_t samples_written() const { return samples_; }

  // Flushes and writes the final header; the file is complete afterwards.
  core::Result<void> finalise();

  // Data sizes from which the file is written as RF64; lowered by tests.
  static void set_rf64_threshold_for_tests(uint64_t data_bytes);

 private:
  WavWriter(std::ofstream out, uint16_t channels, uint32_t rate);
  void flush_buffer();
  core::Result<void> write_header(bool final);

  std::ofstream out_;
  uint16_t channels_;
  uint32_t rate_;
  uint64_t samples_ = 0;
  std::vector<char> buffer_;
  bool failed_ = false;
  bool finalised_ = false;
};

// Header layout, for readers and tests: where the sample data begins.
inline constexpr uint64_t kWavDataOffset = 12 + (8 + 28) + (8 + 18) + (8 + 4) + 8;

}  // namespace recording
