#include "host/win32/icon_gdi.h"

#include <cstring>

namespace host::win32 {

OwnedIcon icon_from_image(const core::Image& img) {
  if (img.width == 0 || img.height == 0 || img.rgba.size() != size_t(img.width) * img.height * 4) return nullptr;
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = LONG(img.width);
  h.bV5Height = -LONG(img.height);  // rows from the top, as the image holds them
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  core::win32::Bitmap color;
  {
    core::win32::ScreenDc screen;
    color.reset(CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0));
  }
  if (!color || !bits) return nullptr;
  auto* px = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < size_t(img.width) * img.height; ++i) {
    px[i * 4 + 0] = img.rgba[i * 4 + 2];
    px[i * 4 + 1] = img.rgba[i * 4 + 1];
    px[i * 4 + 2] = img.rgba[i * 4 + 0];
    px[i * 4 + 3] = img.rgba[i * 4 + 3];
  }
  // The alpha channel carries the shape; the mask is only required to exist.
  core::win32::Bitmap mask(CreateBitmap(int(img.width), int(img.height), 1, 1, nullptr));
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.get();
  info.hbmMask = mask.get();
  // The icon keeps copies of both bitmaps.
  return OwnedIcon(CreateIconIndirect(&info));
}

}  // namespace host::win32
