// A small JPEG of one window's client area as the window draws it, covered or not.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "janelas/window_system.h"

namespace janelas {

// "data:image/jpeg;base64,..." at a width of `larg` raised to 64 and held to the client
// width and 640; else "fechada", "minimizada", "não responde", "sem área",
// "sem retrato", "buffer inválido" or the encoder's text. Never waits on a window that
// does not answer.
core::Result<std::string> grab_window_thumb(WindowSystem& sys, uint64_t hwnd, uint32_t larg);
core::Result<std::string> grab_window_thumb(uint64_t hwnd, uint32_t larg);

}  // namespace janelas
