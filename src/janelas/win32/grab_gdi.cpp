// GDI pictures: the screen scaled by halftone stretching for monitor previews, a
// window drawing itself (PrintWindow) for thumbnails.
#include <windows.h>

#include <climits>

#include "core/win32/gdi_handles.h"
#include "janelas/pictures.h"
#include "janelas/screen_grab.h"
#include "janelas/win32/user32_window_system.h"

namespace janelas {

using namespace win32;

// GDI takes every size as an int; the sizes reaching here were held to the screen
// limit by preview_picture_size and thumb_picture_size.
static_assert(MAX_SCREEN_SIDE <= INT_MAX);

namespace {

// Reads a selected-out bitmap back as top-down BGRX rows; false when GetDIBits fails.
bool read_back(HDC dc, HBITMAP bmp, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
  out.assign(size_t(w) * h * 4, 0);
  BITMAPINFO bi = core::win32::top_down_bgrx(int(w), int(h));
  return GetDIBits(dc, bmp, 0, h, out.data(), &bi, DIB_RGB_COLORS) != 0;
}

class GdiScreenGrabber : public ScreenGrabber {
 public:
  core::Result<std::vector<uint8_t>> grab_scaled(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t tw,
                                                 uint32_t th) override {
    core::win32::ScreenDc screen;
    if (!screen) return core::Err("GetDC falhou");
    std::vector<uint8_t> pixels;
    bool read = false;
    {
      core::win32::MemoryDc mem(CreateCompatibleDC(screen.get()));
      core::win32::Bitmap bmp(CreateCompatibleBitmap(screen.get(), int(tw), int(th)));
      if (mem && bmp) {
        {
          core::win32::Selection sel(mem.get(), bmp.get());
          SetStretchBltMode(mem.get(), HALFTONE);
          if (!StretchBlt(mem.get(), 0, 0, int(tw), int(th), screen.get(), x, y, int(w), int(h), SRCCOPY)) {
            // Unscaled copy of the top-left part rather than no picture.
            BitBlt(mem.get(), 0, 0, int(tw), int(th), screen.get(), x, y, SRCCOPY);
          }
        }
        // Read once the bitmap is out of the memory context, as GetDIBits wants.
        read = read_back(mem.get(), bmp.get(), tw, th, pixels);
      }
    }
    if (!read) return core::Err("GetDIBits falhou");
    return pixels;
  }
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return std::make_unique<GdiScreenGrabber>(); }

std::optional<std::vector<uint8_t>> User32WindowSystem::print_client(uint64_t w, uint32_t cw, uint32_t ch,
                                                                     uint32_t tw, uint32_t th) {
  core::win32::ScreenDc screen;
  if (!screen) return std::nullopt;
  core::win32::MemoryDc full_dc(CreateCompatibleDC(screen.get()));
  core::win32::Bitmap full(CreateCompatibleBitmap(screen.get(), int(cw), int(ch)));
  core::win32::MemoryDc small_dc(CreateCompatibleDC(screen.get()));
  core::win32::Bitmap small(CreateCompatibleBitmap(screen.get(), int(tw), int(th)));
  if (!full_dc || !full || !small_dc || !small) return std::nullopt;
  bool printed = false;
  {
    core::win32::Selection full_sel(full_dc.get(), full.get());
    core::win32::Selection small_sel(small_dc.get(), small.get());
    printed = PrintWindow(to_hwnd(w), full_dc.get(), PW_CLIENTONLY | PW_RENDERFULLCONTENT) != 0;
    SetStretchBltMode(small_dc.get(), HALFTONE);
    StretchBlt(small_dc.get(), 0, 0, int(tw), int(th), full_dc.get(), 0, 0, int(cw), int(ch), SRCCOPY);
  }
  std::vector<uint8_t> pixels;
  const bool read = read_back(small_dc.get(), small.get(), tw, th, pixels);
  if (!printed || !read) return std::nullopt;
  return pixels;
}

}  // namespace janelas
