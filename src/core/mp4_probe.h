// The duration of an MP4 file from its moov/mvhd header boxes, without an external
// program and without reading media data. Valid only when above 0 and at most 48 h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace core {

// A file opened for reading while others may still write, rename or delete it.
class SharedReadFile {
 public:
  virtual ~SharedReadFile() = default;
  virtual std::optional<uint64_t> length() = 0;
  virtual bool seek(uint64_t offset) = 0;
  virtual std::optional<uint64_t> position() = 0;
  // Reads exactly n bytes; false on an error or end of file first.
  virtual bool read_exact(uint8_t* buf, size_t n) = 0;
};
std::unique_ptr<SharedReadFile> open_shared_read(const std::filesystem::path& p);

struct Mp4Box {
  uint64_t content_start = 0;
  uint64_t end = 0;  // may lie beyond the walked range
};

// Walks the boxes that begin at the file's current position and before `range_end`,
// one level only; the first box of that type (raw bytes) or none.
std::optional<Mp4Box> find_mp4_box(SharedReadFile& f, uint64_t range_end, const std::array<char, 4>& type);

std::optional<double> probe_mp4_duration(const std::filesystem::path& p);

}  // namespace core
