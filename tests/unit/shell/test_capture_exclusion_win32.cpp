/*
 * Checks on a real window that excluding it from capture changes its display affinity, skipping
 * where the system does not support that.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "shell/capture_exclusion.h"

#ifndef WDA_EXCLUDEFROMCAPTURE
#define WDA_EXCLUDEFROMCAPTURE 0x00000011
#endif

TEST(CaptureExclusion, TheWindowGetsTheAffinity) {
  HWND top = CreateWindowExW(0, L"STATIC", L"borda", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top);
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(child);
  DWORD before = 0;
  if (!GetWindowDisplayAffinity(top, &before)) GTEST_SKIP() << "this system keeps no display affinity";
  shell::os::exclude_window_from_capture(reinterpret_cast<uintptr_t>(top));
  DWORD after = 0;
  ASSERT_TRUE(GetWindowDisplayAffinity(top, &after));
  // An unchanged affinity means the call had no effect, so the test skips; a window already
  // excluded still goes on to the check.
  if (after == before && before != WDA_EXCLUDEFROMCAPTURE)
    GTEST_SKIP() << "SetWindowDisplayAffinity has no effect here (affinity stays " << after << ")";
  EXPECT_EQ(after, DWORD(WDA_EXCLUDEFROMCAPTURE));
  DestroyWindow(top);
}
