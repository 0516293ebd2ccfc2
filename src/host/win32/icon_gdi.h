// Icons for windows and the tray, made from RGBA pixels, each with one owner.
#pragma once

#include <windows.h>

#include "core/image.h"
#include "core/win32/gdi_handles.h"

namespace host::win32 {

using core::win32::OwnedIcon;

// An icon of the image's size, or null when the image is empty or malformed.
OwnedIcon icon_from_image(const core::Image& image);

}  // namespace host::win32
