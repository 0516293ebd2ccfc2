// The page scheme's addresses: the key a URI names and the answer served for it from
// the compiled-in pages.
#include <cstdint>
#include <string_view>

#include "context/embedded_assets.h"
#include "host/page_scheme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const context::EmbeddedAssetProvider assets(context::embedded_assets());
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  (void)host::is_page_origin(uri);
  (void)host::percent_decode(uri);
  auto key = host::page_key(uri);
  auto answer = host::serve_page(assets, uri);
  if (answer.status == 200 && !key) __builtin_trap();  // served only what a key names
  return 0;
}
