#include "core/hidden_folder.h"

namespace core {

// A leading dot is the only hidden mark POSIX file managers know, and ".ondararec" has it.
void mark_folder_hidden(const std::filesystem::path&) {}

}  // namespace core
