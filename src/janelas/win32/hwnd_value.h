// A window handle as it crosses JSON: a 64-bit number. Only for code under win32/.
#pragma once

#include <windows.h>

#include <cstdint>

namespace janelas::win32 {

inline HWND to_hwnd(uint64_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }
inline uint64_t from_hwnd(HWND h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

}  // namespace janelas::win32
