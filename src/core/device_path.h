// Paths that name a Windows device or the system's namespaces rather than a file.
#pragma once

#include <string_view>

namespace core {

// A Windows device or namespace path (\\.\pipe\x, \\?\C:\x, \??\x, in either slash): never
// a file of a take. A network share (\\server\share\x) is not one.
bool is_device_or_namespace_path(std::string_view p);

// Whether `p` names one place whatever the current folder: a network share counts.
bool is_absolute_path(std::string_view p);

}  // namespace core
