#include <windows.h>

#include "recording/hidden_folder.h"

namespace recording {

void mark_folder_hidden(const std::filesystem::path& folder) {
  // Hidden alone, on every call; the result does not matter to the track file.
  (void)SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace recording
