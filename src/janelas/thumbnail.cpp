#include "janelas/thumbnail.h"

#include "janelas/picture.h"

namespace janelas {

using core::Err;
using core::Result;

Result<std::string> grab_window_thumb(WindowSystem& sys, uint64_t hwnd, uint32_t larg) {
  auto dpi = sys.physical_pixels();
  if (!sys.exists(hwnd)) return Err("fechada");
  // Refused before anything is drawn or sent: a minimised window stays minimised and
  // a hung one cannot hold the call.
  if (sys.is_minimized(hwnd)) return Err("minimizada");
  if (sys.is_hung(hwnd)) return Err("não responde");
  auto area = sys.client_area(hwnd);
  if (!area || area->w < 2 || area->h < 2) return Err("sem área");
  const auto cw = uint32_t(area->w);
  const auto ch = uint32_t(area->h);
  const PictureSize size = thumb_picture_size(cw, ch, larg);
  auto pixels = sys.print_client(hwnd, cw, ch, size.w, size.h);
  if (!pixels) return Err("sem retrato");
  return bgrx_jpeg_data_url(*pixels, size.w, size.h, 70);
}

Result<std::string> grab_window_thumb(uint64_t hwnd, uint32_t larg) {
  auto sys = make_window_system();
  return grab_window_thumb(*sys, hwnd, larg);
}

}  // namespace janelas
