/*
 * Gets a window ready to be recorded and matches a recorded target to a window that exists now.
 * Readying is a polling loop: raise the window once, then measure until its client area is usable,
 * it closes or the deadline passes. Refinding is a single pass over handles that stops at the
 * first match. Overloads without a WindowSystem create one for the call and delegate.
 */
#include "janelas/readying.h"

#include <algorithm>
#include <chrono>

#include "core/clock.h"
#include "core/text.h"
#include "janelas/windows.h"

namespace janelas {

using core::Err;
using core::Result;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 4s;
constexpr auto kPoll = 50ms;
constexpr auto kSettle = 350ms;

std::optional<ClientArea> measure(WindowSystem& sys, uint64_t hwnd) {
  // Held until the function returns, so that the client area is queried while it is in force.
  auto dpi = sys.physical_pixels();
  return sys.client_area(hwnd);
}

}  // namespace

Result<ReadiedArea> prepare_window_for_capture(WindowSystem& sys, uint64_t hwnd) {
  const char* closed = "A janela escolhida foi fechada.";
  if (!sys.exists(hwnd)) return Err(closed);
  // Remembered before the restore, because it later decides whether the settling pause is needed.
  const bool was_minimized = sys.is_minimized(hwnd);
  if (was_minimized) sys.restore(hwnd);
  sys.set_foreground(hwnd);
  sys.bring_to_top(hwnd);

  core::Clock& clock = core::clock();
  const core::Instant deadline = clock.now() + kDeadline;
  for (;;) {
    // A window closed while we wait would otherwise cost the whole deadline and be
    // reported as not restored.
    if (!sys.exists(hwnd)) return Err(closed);
    if (!sys.is_minimized(hwnd)) {
      auto area = measure(sys, hwnd);
      if (area && area->w > 1 && area->h > 1) {
        if (!was_minimized) return ReadiedArea{area->x, area->y, uint32_t(area->w), uint32_t(area->h)};
        // A restored window is still animating into place; its settled size counts,
        // whatever it is.
        clock.sleep_for(kSettle);
        auto settled = measure(sys, hwnd);
        if (!settled) return Err("A janela sumiu ao voltar.");
        // Negative sizes become 0 before the unsigned cast; otherwise -1 would turn into
        // 4294967295. After a restore the caller can therefore receive a zero width or height.
        return ReadiedArea{settled->x, settled->y, uint32_t(std::max(settled->w, 0)),
                           uint32_t(std::max(settled->h, 0))};
      }
    }
    // Tested after measuring, so even a slow first pass gets one full attempt.
    if (clock.now() >= deadline) {
      return Err("A janela não voltou da minimização (continua sem área pra gravar).");
    }
    clock.sleep_for(kPoll);
  }
}

Result<ReadiedArea> prepare_window_for_capture(uint64_t hwnd) {
  auto sys = make_window_system();
  return prepare_window_for_capture(*sys, hwnd);
}

std::optional<uint64_t> refind_window(WindowSystem& sys, std::span<const uint64_t> handles, uint32_t own_pid,
                                      const JanelaAlvo& target) {
  for (uint64_t w : handles) {
    if (!is_listable_window(sys, w, own_pid)) continue;
    const std::string cls = sys.class_name(w);
    if (cls != target.classe) continue;
    const auto path = window_process_path(sys, w, cls);
    if (!path) {
      // With an unreadable process path, the class alone decides, but only for a target recorded
      // without an executable name.
      if (target.exe.empty()) return w;
      continue;
    }
    const std::string_view exe = exe_file_name(*path);
    if (exe.size() == target.exe.size() && core::ascii_iequals(exe, target.exe)) return w;
  }
  return std::nullopt;
}

std::optional<uint64_t> refind_window(const JanelaAlvo& target) {
  auto sys = make_window_system();
  const auto handles = sys->top_level_windows();
  return refind_window(*sys, handles, sys->own_process_id(), target);
}

}  // namespace janelas
