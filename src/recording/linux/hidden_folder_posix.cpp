#include "recording/hidden_folder.h"

namespace recording {

// A leading dot is the only hidden mark POSIX file managers know, and ".ondararec" has it.
void mark_folder_hidden(const std::filesystem::path&) {}

}  // namespace recording
