#include "export/pipeline_track.h"

namespace exporter {

// The take library's streaming reader: one reading of a track for the whole program.
core::Result<recording::TrackFileIn> parse_export_track(std::string_view text) {
  return recording::parse_track_file(text);
}

core::Result<recording::TrackFileIn> load_export_track(const std::string& path) {
  return recording::load_track_file(path);
}

}  // namespace exporter
