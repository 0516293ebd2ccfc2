// The kind of package the program ships in: an NSIS installer. The pages ask for it
// (`bundle_type`); the Windows executable carries it in a marker the update facility
// reads to pick a release's installer.
#pragma once

#include <string_view>

// A literal, so that the marker text can be spelled with it at compile time.
#define ONDARA_PACKAGE_KIND "nsis"

namespace core {

inline constexpr std::string_view kPackageKind = ONDARA_PACKAGE_KIND;

}  // namespace core
