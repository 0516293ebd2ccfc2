// The minisign public-key setting and a signature text, as one input: the key before the
// first line break, the signature after it. Whatever both read as is verified.
#include <cstdint>
#include <span>
#include <string_view>

#include "update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t nl = text.find('\n');
  const std::string_view key_text = text.substr(0, nl);
  const std::string_view sig_text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  auto key = update::parse_public_key_setting(key_text);
  auto sig = update::parse_signature_setting(sig_text);
  if (!sig) return 0;
  (void)update::check_trusted_names(*sig, "OndaraRec-0.4.9-setup.exe", "0.4.9");
  if (!key) return 0;
  const uint8_t signed_data[] = {'O', 'n', 'd', 'a', 'r', 'a'};
  (void)update::verify(*key, *sig, std::span<const uint8_t>(signed_data));
  return 0;
}
