/*
 * Asks Windows to leave a window and the windows inside it out of screen captures, by setting a
 * display affinity on the window itself and then on its children.
 */
#include <windows.h>

#include "shell/capture_exclusion.h"

#ifndef WDA_EXCLUDEFROMCAPTURE
#define WDA_EXCLUDEFROMCAPTURE 0x00000011
#endif

namespace shell::os {

namespace {

BOOL CALLBACK exclude_child(HWND child, LPARAM) {
  SetWindowDisplayAffinity(child, WDA_EXCLUDEFROMCAPTURE);
  return TRUE;  // every child, whatever one of them answered
}

}  // namespace

void exclude_window_from_capture(uint64_t native_window) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(native_window));
  SetWindowDisplayAffinity(hwnd, WDA_EXCLUDEFROMCAPTURE);
  // EnumChildWindows also reaches children of children, so the callback needs no recursion of its
  // own.
  EnumChildWindows(hwnd, exclude_child, 0);
}

}  // namespace shell::os
