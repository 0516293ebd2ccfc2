#include "context/embedded_assets.h"

#include <brotli/decode.h>

#include <cstring>
#include <memory>

namespace context {

namespace {

struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderFree>;

// The output starts at the stored size and doubles as needed; a stream that stops
// short, carries garbage or has bytes after its end gives none.
std::optional<std::string> decompress(const uint8_t* data, size_t len) {
  Decoder dec(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!dec) return std::nullopt;
  std::string out(len < 64 ? 64 : len, '\0');
  size_t in_left = len;
  const uint8_t* in = data;
  size_t produced = 0;
  for (;;) {
    size_t out_left = out.size() - produced;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + produced;
    auto r = BrotliDecoderDecompressStream(dec.get(), &in_left, &in, &out_left, &next_out, nullptr);
    produced = out.size() - out_left;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (in_left != 0) return std::nullopt;
      out.resize(produced);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // error, or input ended inside the stream
  }
}

}  // namespace

std::optional<std::string> lookup(const assets::AssetMap& map, std::string_view key) {
  if (map.entry_count == 0 || map.disp_count == 0) return std::nullopt;
  const assets::AssetEntry& e = map.entries[assets::slot_of(key, map)];
  if (e.key_len != key.size() || std::memcmp(e.key, key.data(), key.size()) != 0) return std::nullopt;
  return decompress(e.data, e.data_len);
}

}  // namespace context
