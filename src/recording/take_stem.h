// A take's stem: its path without ".mp4". Every file beside a take (sound, track,
// pending mix) is named by adding to it.
#pragma once

#include <string>

namespace recording {

inline std::string take_stem(const std::string& take) {
  if (take.size() >= 4 && take.compare(take.size() - 4, 4, ".mp4") == 0) return take.substr(0, take.size() - 4);
  return take;
}

}  // namespace recording
