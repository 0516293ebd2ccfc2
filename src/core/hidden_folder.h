// Marks the take folder's hidden track folder as hidden where the system has such a
// mark (its dot name already hides it on Linux).
#pragma once

#include <filesystem>

namespace core {

// Sets the folder's attributes to "hidden" alone; failures are ignored.
void mark_folder_hidden(const std::filesystem::path& folder);

}  // namespace core
