// The kind of package the program ships in: an NSIS installer. The update facility reads
// it to pick a release's installer, and the pages can ask for it (`bundle_type`).
#pragma once

#include <string_view>

namespace host {

inline constexpr std::string_view kBundleType = "nsis";

}  // namespace host
