/*
 * Reads the style fields from JSON as they were sent, then turns them into the values the exporter
 * works with. read_json leaves an absent field empty and applies no limit of its own; defaults and
 * limits come in resolve_look, smooth_time_of and cursor_lead_of, which read the same StyleIn and
 * change nothing in it.
 */
#include "export/style.h"

#include <algorithm>
#include <charconv>

namespace exporter {

using core::Err;
using core::Result;
namespace json = core::json;

Result<StyleIn> StyleIn::read_json(const Json& v) {
  // The array form must hold every field, null standing for an absent one.
  if (v.is_array() && v.size() != 13) return Err(json::invalid_length(v.size(), "struct StyleIn with 13 elements"));
  StyleIn s;
  auto r = json::RecordReader("StyleIn", 13)
               .optional("shape", s.shape)
               .optional("color", s.color)
               .optional("outline", s.outline)
               .optional("shadow", s.shadow)
               .optional("clickStyle", s.click_style)
               .optional("smoothTime", s.smooth_time)
               .optional("doubleFps", s.double_fps)
               .optional("motionEngine", s.motion_engine)
               .optional("cursorLeadMs", s.cursor_lead_ms)
               .optional("trimInMs", s.trim_in_ms)
               .optional("trimOutMs", s.trim_out_ms)
               .optional("zooms", s.zooms)
               .optional("holos", s.holos)
               .read(v);
  if (!r) return Err(r.error());
  return s;
}

Rgb parse_style_color(const std::optional<std::string>& text) {
  if (!text) return kDefaultCursorColor;
  std::string_view t = *text;
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6) return kDefaultCursorColor;
  // A plus sign is read as the number's sign, so "+12345" is a five-digit colour.
  std::string_view digits = t;
  // "+12345" passes the length test above with its sign, loses it here and is read as 0x012345,
  // which gives red 1, green 35, blue 69.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return kDefaultCursorColor;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
  // from_chars stops without an error at the first character that is no hex digit, so "12zz56"
  // yields 0x12; the end test is what sends it to the default.
  if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultCursorColor;
  return Rgb{uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

CursorLook resolve_look(const StyleIn& s) {
  CursorLook l;
  // An index past the last shape is pulled back to it, so 9 becomes 3; absence means shape 0.
  l.shape = std::min<uint8_t>(s.shape.value_or(0), 3);
  l.color = parse_style_color(s.color);
  l.outline = s.outline.value_or(true);
  l.shadow = s.shadow.value_or(true);
  l.click_style = std::min<uint8_t>(s.click_style.value_or(1), 6);
  return l;
}

double smooth_time_of(const StyleIn& s) {
  return std::min(std::max(s.smooth_time.value_or(0.12), 0.02), 1.0);
}

double cursor_lead_of(const StyleIn& s) {
  return double(std::clamp<int32_t>(s.cursor_lead_ms.value_or(0), -500, 500));
}

}  // namespace exporter
