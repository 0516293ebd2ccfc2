// Paths that name a Windows device or the system's namespaces rather than a file.
#pragma once

#include <string_view>

namespace core {

// A Windows device or namespace path (\\.\pipe\x, \\?\C:\x, \??\x, in either slash): never
// a file of a take. A network share (\\server\share\x) is not one.
bool is_device_or_namespace_path(std::string_view p);

}  // namespace core
