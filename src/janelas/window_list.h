// The capturable top-level windows: which ones count, which executable owns each, and
// the list the chooser shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "janelas/icons.h"
#include "janelas/records.h"
#include "janelas/window_system.h"

namespace janelas {

// A window a user could mean to record: visible, not cloaked, on the taskbar, not the
// program's own, titled, and not the desktop or the taskbar itself.
bool is_listable_window(WindowSystem& sys, uint64_t w, uint32_t own_pid);

// The full image path of the process behind the window. A UWP frame reports the
// process of its core window child when it has one.
std::optional<std::string> window_process_path(WindowSystem& sys, uint64_t w, const std::string& class_name);

// The text after the last backslash or slash (the whole text when it has neither).
std::string_view exe_file_name(std::string_view path);

std::vector<JanelaInfo> list_windows_blocking(WindowSystem& sys, IconCache& cache);
// With the system's windows and ICON_CACHE; runs on the calling thread.
std::vector<JanelaInfo> list_windows_blocking();

}  // namespace janelas
