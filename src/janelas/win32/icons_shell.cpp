// Window icons: the window's own (WM_GETICON with a timeout), its class's, or the
// executable file's from the shell; drawn at 32 × 32 over black and over white.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstring>

#include "core/win32/com.h"
#include "core/win32/gdi_handles.h"
#include "core/win32/wide.h"
#include "janelas/win32/user32_window_system.h"

namespace janelas {

using namespace win32;

namespace {

constexpr int kSide = 32;
constexpr size_t kBytes = size_t(kSide) * kSide * 4;

// The shell's file icons want COM on the calling thread; a thread that already has
// another apartment keeps it.
struct ComApartment : core::win32::ComApartment {
  ComApartment() : core::win32::ComApartment(COINIT_APARTMENTTHREADED) {}
};

// One pass: the icon drawn over a background of `fill` bytes.
std::optional<std::vector<uint8_t>> draw_pass(HDC screen, HICON icon, uint8_t fill) {
  BITMAPINFO bi = core::win32::top_down_bgrx(kSide, kSide);
  core::win32::MemoryDc mem(CreateCompatibleDC(screen));
  if (!mem) return std::nullopt;
  void* bits = nullptr;
  core::win32::Bitmap dib(CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!dib || !bits) return std::nullopt;
  std::vector<uint8_t> out(kBytes);
  {
    core::win32::Selection sel(mem.get(), dib.get());
    std::memset(bits, fill, kBytes);
    DrawIconEx(mem.get(), 0, 0, icon, kSide, kSide, 0, nullptr, DI_NORMAL);
    GdiFlush();
    std::memcpy(out.data(), bits, kBytes);
  }
  return out;
}

std::optional<IconPasses> draw_icon(HICON icon) {
  core::win32::ScreenDc screen;
  if (!screen) return std::nullopt;
  auto black = draw_pass(screen.get(), icon, 0);
  if (!black) return std::nullopt;
  auto white = draw_pass(screen.get(), icon, 255);
  if (!white) return std::nullopt;
  return IconPasses{std::move(*black), std::move(*white)};
}

}  // namespace

IconAttempt User32WindowSystem::icon(uint64_t w, IconSource source, const std::string& image_path) {
  IconAttempt attempt;
  const HWND hwnd = to_hwnd(w);
  switch (source) {
    case IconSource::WindowMessage: {
      // The window's own icon belongs to the window: drawn, never destroyed. A hung
      // window is not waited for at all, a slow one at most 60 ms.
      DWORD_PTR answer = 0;
      if (!SendMessageTimeoutW(hwnd, WM_GETICON, ICON_BIG, 0, SMTO_ABORTIFHUNG, 60, &answer) || !answer) break;
      attempt.found = true;
      attempt.passes = draw_icon(reinterpret_cast<HICON>(answer));
      break;
    }
    case IconSource::WindowClass: {
      const ULONG_PTR icon = GetClassLongPtrW(hwnd, GCLP_HICON);
      if (!icon) break;
      attempt.found = true;
      attempt.passes = draw_icon(reinterpret_cast<HICON>(icon));
      break;
    }
    case IconSource::ExecutableFile: {
      ComApartment com;
      const std::wstring path = core::win32::to_wide(image_path);
      SHFILEINFOW info{};
      if (!SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_ICON) || !info.hIcon) break;
      core::win32::OwnedIcon icon(info.hIcon);  // the shell's copy is ours to destroy
      attempt.found = true;
      attempt.passes = draw_icon(icon.get());
      break;
    }
  }
  return attempt;
}

}  // namespace janelas
