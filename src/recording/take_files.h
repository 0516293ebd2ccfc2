// The names of a take's files. Every file beside a take is its stem (its path without
// ".mp4") with an ending of its own: the segments, the sound, the pending mix, the track
// file and the edited copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace recording {

inline bool ends_with_mp4(std::string_view name) { return name.size() >= 4 && name.substr(name.size() - 4) == ".mp4"; }

inline std::string take_stem(const std::string& take) { return ends_with_mp4(take) ? take.substr(0, take.size() - 4) : take; }

// Segment n: "{stem}.part{n}.mp4", or "{take}.part{n}" for a take not named ".mp4".
inline std::string segment_path(const std::string& take, uint64_t n) {
  return ends_with_mp4(take) ? take_stem(take) + ".part" + std::to_string(n) + ".mp4" : take + ".part" + std::to_string(n);
}

// The sound captured beside the take, one file per source.
inline std::string wav_path(const std::string& take, bool microphone) {
  return take_stem(take) + (microphone ? ".mic.wav" : ".sys.wav");
}

// What a mix that failed twice leaves for later.
inline std::string pending_mix_path(const std::string& take) { return take_stem(take) + ".mux.json"; }

// The track file beside the take (used when the hidden folder cannot be), and its name
// inside the hidden folder: the stem's file name.
inline std::string track_file_beside(const std::string& take) { return take_stem(take) + ".json"; }

// The styled export's copy.
inline std::string edited_path(const std::string& take) { return take_stem(take) + " (editado).mp4"; }

}  // namespace recording
