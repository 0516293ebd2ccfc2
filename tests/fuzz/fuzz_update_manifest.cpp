// The update feed's manifest as a server (or whoever stands between) sends it, and the
// address and signature it names.
#include <cstdint>
#include <string_view>

#include "update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* kind : {"nsis", ""}) {
    auto release = update::parse_manifest(text, "windows-x86_64", kind);
    if (!release) continue;
    (void)update::parse_url(release->url);
    (void)update::parse_signature_setting(release->signature);
  }
  return 0;
}
