// The take's track file as an export reads it: recording::load_track_file, which streams
// the records without holding the whole document as a tree (about 130 bytes a sample,
// over half a gigabyte for a ten-hour take, while a sample's record is 12).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "recording/track_file.h"

namespace exporter {

core::Result<recording::TrackFileIn> parse_export_track(std::string_view text);
core::Result<recording::TrackFileIn> load_export_track(const std::string& path);

}  // namespace exporter
