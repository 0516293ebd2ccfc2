// The duration of an MP4 file from its moov/mvhd header boxes, without an external
// program and without reading media data. Valid only when above 0 and at most 48 h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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
// Null when `p` names no plain file (a folder, a FIFO, a device: nothing waits on it).
// With Links::Refuse a link at the name itself is refused too, so a name in a folder
// cannot stand for a file elsewhere.
enum class Links { Follow, Refuse };
std::unique_ptr<SharedReadFile> open_shared_read(const std::filesystem::path& p, Links links = Links::Follow);

struct Mp4Box {
  uint64_t content_start = 0;
  uint64_t end = 0;  // may lie beyond the walked range
};

// A walk gives up after this many boxes: real files have a handful at each level, and a
// crafted one of millions of tiny boxes must not hold its caller.
inline constexpr uint32_t kMaxMp4Boxes = 4096;

// Walks the boxes that begin at the file's current position and before `range_end`,
// one level only; the first box of that type (raw bytes); none when there is none or
// the walk gives up.
std::optional<Mp4Box> find_mp4_box(SharedReadFile& f, uint64_t range_end, const std::array<char, 4>& type);
// The same walk, ending at the first box for which `stop` answers true.
std::optional<Mp4Box> walk_mp4_boxes(SharedReadFile& f, uint64_t range_end,
                                     const std::function<bool(const uint8_t* type, uint64_t content, uint64_t end)>& stop);

std::optional<double> probe_mp4_duration(const std::filesystem::path& p);

// The picture size of the first track that has one (its tkhd width and height), for a
// take that carries no other record of it.
struct PictureSize {
  uint32_t w = 0, h = 0;
  bool operator==(const PictureSize&) const = default;
};
std::optional<PictureSize> probe_mp4_picture_size(const std::filesystem::path& p);

// What the file's tracks hold, from their media headers and sample tables rather than
// the movie header (which a damaged or crafted file may get wrong): whether one is a
// video track, and the first video track's length, the sum of its samples' durations
// (as many as its sample-size table holds) over its media timescale. A fragmented file,
// whose sample tables are empty, gives that length from its fragments instead: the end
// of the track's last whole moof (its tfdt decode time, or where the one before ended,
// plus its trun samples' durations, per sample or the tfhd or trex default), the media
// seeked over. None when the file has no moov box or a track cannot be read.
struct Mp4Tracks {
  bool has_video = false;
  // None when neither its table nor any fragment holds samples, or the fragments cannot
  // be trusted (a damaged box, or more than millions of boxes).
  std::optional<double> video_seconds;
};
std::optional<Mp4Tracks> probe_mp4_tracks(const std::filesystem::path& p);

}  // namespace core
