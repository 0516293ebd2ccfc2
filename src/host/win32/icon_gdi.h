// Icons for windows and the tray, made from RGBA pixels, each with one owner.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

#include "core/image.h"

namespace host::win32 {

struct IconDestroy {
  void operator()(HICON h) const {
    if (h) DestroyIcon(h);
  }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroy>;

// An icon of the image's size, or null when the image is empty or malformed.
UniqueIcon icon_from_image(const core::Image& image);

}  // namespace host::win32
