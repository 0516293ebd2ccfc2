// Decodes the data URLs that the commands answer, so tests can look at the pixels.
#pragma once

#include <optional>
#include <string>

#include "core/image.h"

namespace testsupport {

// "data:image/jpeg;base64,..." or "data:image/png;base64,..." back to RGBA; none when
// the text is not such a URL or does not decode.
std::optional<core::Image> decode_data_url(const std::string& url);

// The pixel's colour is within `tolerance` of red, green, blue on each channel.
bool near_colour(const core::Image& img, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, int tolerance = 24);

}  // namespace testsupport
