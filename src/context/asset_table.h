// The layout of the compiled-in page files and their perfect hash, shared by the build
// tool that writes the table (tools/embed) and the program that reads it. Changing the
// hash here changes both sides at once.
//
// Every key hashes to three 32-bit values (g, f1, f2); g picks one displacement pair
// (d1, d2) and the slot is (d2 + f1 * d1 + f2) mod n, in wrapping 32-bit arithmetic.
// The tool searches a hash key and the pairs so that every key gets a slot of its own;
// a lookup then costs one hash and one key comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace context::assets {

struct AssetEntry {
  const char* key;  // "/index.html", "/assets/main-XXXXXXXX.js"
  size_t key_len;
  const uint8_t* data;  // one Brotli stream
  size_t data_len;
};

struct Displacement {
  uint32_t d1;
  uint32_t d2;
};

struct AssetMap {
  uint64_t hash_key = 0;
  const Displacement* disps = nullptr;
  size_t disp_count = 0;
  const AssetEntry* entries = nullptr;  // in slot order
  size_t entry_count = 0;
};

struct Hashes {
  uint32_t g, f1, f2;
};

// FNV-1a over the key's bytes, finished with the splitmix64 mixer.
constexpr uint64_t hash64(std::string_view s, uint64_t key) {
  uint64_t h = 0xcbf29ce484222325ull ^ key;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

constexpr Hashes hashes(std::string_view s, uint64_t key) {
  uint64_t a = hash64(s, key);
  uint64_t b = hash64(s, key ^ 0x9e3779b97f4a7c15ull);
  return {uint32_t(a >> 32), uint32_t(a), uint32_t(b)};
}

constexpr uint32_t displace(uint32_t f1, uint32_t f2, uint32_t d1, uint32_t d2) {
  return d2 + f1 * d1 + f2;
}

// Buckets of displacement pairs: about five keys share one.
constexpr size_t bucket_count(size_t entries) { return entries == 0 ? 0 : (entries + 4) / 5; }

constexpr size_t slot_of(std::string_view key, const AssetMap& m) {
  Hashes h = hashes(key, m.hash_key);
  const Displacement& d = m.disps[h.g % m.disp_count];
  return displace(h.f1, h.f2, d.d1, d.d2) % m.entry_count;
}

}  // namespace context::assets
