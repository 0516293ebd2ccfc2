// A take's track file as it lies on disk, whatever wrote it.
#include <cstdint>
#include <string_view>

#include "export/pipeline_track.h"
#include "recording/track_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto track = recording::parse_track_file(input);
  // The export reads the same file its own way: the same records, the same refusals.
  auto exported = exporter::parse_export_track(input);
  if (exported.ok() != track.ok()) __builtin_trap();
  if (exported && (exported->samples != track->samples || exported->clicks != track->clicks ||
                   exported->ups != track->ups || exported->fps != track->fps || exported->zooms != track->zooms))
    __builtin_trap();
  if (!track) return 0;
  // What was read writes back and reads again the same.
  recording::TrackFileOut out;
  out.native = track->native;
  out.fps = track->fps;
  out.monitor = track->monitor;
  out.start_offset_ms = track->start_offset_ms;
  out.duration_ms = track->duration_ms;
  out.samples = track->samples;
  out.clicks = track->clicks;
  out.ups = track->ups;
  out.zooms = track->zooms;
  out.holos = track->holos;
  auto text = recording::serialize_track_file(out);
  if (!text) return 0;
  auto again = recording::parse_track_file(*text);
  if (!again || again->samples != track->samples || again->clicks != track->clicks || again->zooms != track->zooms)
    __builtin_trap();
  return 0;
}
