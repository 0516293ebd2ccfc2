#include "janelas/preview.h"

#include "janelas/picture.h"
#include "janelas/screen_geometry.h"

namespace janelas {

using core::Err;
using core::Result;

Result<std::string> grab_monitor_preview(ScreenGrabber& grabber, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                         uint32_t larg) {
  auto size = preview_picture_size(w, h, larg);
  if (!size) return Err(size.error());
  auto pixels = grabber.grab_scaled(x, y, w, h, size->w, size->h);
  if (!pixels) return Err(pixels.error());
  return bgrx_jpeg_data_url(*pixels, size->w, size->h, 60);
}

Result<std::string> grab_monitor_preview(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t larg) {
  // Checked before the screen is touched: an empty or impossible rectangle fails
  // even where no screen can be reached.
  auto size = preview_picture_size(w, h, larg);
  if (!size) return Err(size.error());
  auto grabber = make_screen_grabber();
  return grab_monitor_preview(*grabber, x, y, w, h, larg);
}

}  // namespace janelas
