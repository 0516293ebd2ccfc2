/*
 * Turns float samples into a WAV file by gathering their bytes in memory, appending them to the
 * stream in blocks and writing the header twice. Creation puts down a header with zero sizes, so
 * that the samples land behind it; finalising empties the buffer, rewinds and overwrites that
 * header with the real sizes, as RIFF or RF64. Both passes must give a header of the same length.
 * Nothing here locks, so calls on one writer must not overlap.
 */
#include "recording/wav_writer.h"

#include <atomic>
#include <cstring>
#include <limits>

namespace recording {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr uint32_t kJunkSize = 28;  // exactly a ds64 chunk without a table
constexpr uint32_t kFmtSize = 18;
constexpr uint16_t kFormatIeeeFloat = 3;
// Everything the RIFF size counts besides the sample data.
constexpr uint64_t kRiffOverhead = kWavDataOffset - 8;

// The largest data size whose RIFF size still fits in 32 bits: 4294967295 - 86 = 4294967209 bytes.
std::atomic<uint64_t> g_rf64_threshold{std::numeric_limits<uint32_t>::max() - kRiffOverhead};

void put_tag(std::string& h, const char* tag) { h.append(tag, 4); }
void put_u16(std::string& h, uint16_t v) {
  h.push_back(char(v & 0xFF));
  h.push_back(char(v >> 8));
}
void put_u32(std::string& h, uint32_t v) {
  for (int i = 0; i < 4; ++i) h.push_back(char((v >> (8 * i)) & 0xFF));
}
void put_u64(std::string& h, uint64_t v) {
  for (int i = 0; i < 8; ++i) h.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

void WavWriter::set_rf64_threshold_for_tests(uint64_t data_bytes) { g_rf64_threshold.store(data_bytes); }

core::Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path, uint16_t channels,
                                                           uint32_t sample_rate) {
  if (channels == 0 || sample_rate == 0) return core::Err("invalid WAV format");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return core::Err("cannot create " + path.string());
  std::unique_ptr<WavWriter> w(new WavWriter(std::move(out), channels, sample_rate));
  auto h = w->write_header(false);
  if (!h) return core::Err(h.error());
  return w;
}

WavWriter::WavWriter(std::ofstream out, uint16_t channels, uint32_t rate)
    : out_(std::move(out)), channels_(channels), rate_(rate) {
  buffer_.reserve(kBufferBytes);
}

WavWriter::~WavWriter() {
  if (!finalised_) (void)finalise();
}

void WavWriter::write_sample(float s) {
  char b[4];
  std::memcpy(b, &s, 4);  // both builds are little-endian, as WAV is
  buffer_.insert(buffer_.end(), b, b + 4);
  ++samples_;
  // At 4 bytes each, 16384 samples fill the 64 KiB and trigger one write to the stream.
  if (buffer_.size() >= kBufferBytes) flush_buffer();
}

void WavWriter::write_silence(uint64_t samples) {
  for (uint64_t i = 0; i < samples; ++i) write_sample(0.0f);
}

void WavWriter::flush_buffer() {
  if (buffer_.empty()) return;
  // A failure is only remembered, for finalise() to report; the buffer is emptied regardless, so
  // it cannot grow while the disk is full.
  if (!out_.write(buffer_.data(), std::streamsize(buffer_.size()))) failed_ = true;
  buffer_.clear();
}

core::Result<void> WavWriter::write_header(bool final) {
  const uint64_t data_bytes = final ? samples_ * 4 : 0;
  const uint64_t frames = samples_ / channels_;
  const bool rf64 = data_bytes > g_rf64_threshold.load();
  const uint32_t block = uint32_t(channels_) * 4;

  std::string h;
  h.reserve(size_t(kWavDataOffset));
  put_tag(h, rf64 ? "RF64" : "RIFF");
  // In RF64 the all-ones value sends the reader to the ds64 chunk for the 64-bit size.
  put_u32(h, rf64 ? 0xFFFFFFFFu : uint32_t(kRiffOverhead + data_bytes));
  put_tag(h, "WAVE");
  put_tag(h, rf64 ? "ds64" : "JUNK");
  put_u32(h, kJunkSize);
  put_u64(h, rf64 ? kRiffOverhead + data_bytes : 0);
  put_u64(h, rf64 ? data_bytes : 0);
  put_u64(h, rf64 ? frames : 0);
  put_u32(h, 0);  // no table of other chunk sizes
  put_tag(h, "fmt ");
  put_u32(h, kFmtSize);
  put_u16(h, kFormatIeeeFloat);
  put_u16(h, channels_);
  put_u32(h, rate_);
  // Bytes per second: 48000 Hz stereo gives 48000 * 8 = 384000.
  put_u32(h, rate_ * block);
  put_u16(h, uint16_t(block));
  put_u16(h, 32);
  put_u16(h, 0);  // no extension
  put_tag(h, "fact");
  put_u32(h, 4);
  put_u32(h, rf64 ? 0xFFFFFFFFu : uint32_t(frames));
  put_tag(h, "data");
  put_u32(h, rf64 ? 0xFFFFFFFFu : uint32_t(data_bytes));

  out_.seekp(0);
  if (!out_.write(h.data(), std::streamsize(h.size()))) return core::Err("cannot write the WAV header");
  return {};
}

core::Result<void> WavWriter::finalise() {
  if (finalised_) return {};
  // Set before the work, so that the destructor does not repeat a finalise that failed.
  finalised_ = true;
  // Must precede the header: its seek to 0 would otherwise leave the remaining samples to be
  // written right behind it, over the first ones.
  flush_buffer();
  auto h = write_header(true);
  out_.flush();
  if (!out_ || failed_) return core::Err("cannot write the WAV file");
  out_.close();
  if (!h) return h;
  return out_.fail() ? core::Result<void>(core::Err("cannot close the WAV file")) : core::Result<void>();
}

}  // namespace recording
