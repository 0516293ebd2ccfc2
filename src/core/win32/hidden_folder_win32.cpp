#include <windows.h>

#include "core/hidden_folder.h"

namespace core {

void mark_folder_hidden(const std::filesystem::path& folder) {
  // Hidden alone, on every call; the result does not matter to the track file.
  (void)SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace core
