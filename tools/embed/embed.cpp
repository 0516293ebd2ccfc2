// ondara-embed: writes C++ sources that carry files inside the program.
//   ondara-embed assets DIR OUT.cpp        every file under DIR, Brotli-compressed, in the
//                                          perfect-hash table of context/asset_table.h
//   ondara-embed bytes FILE OUT.cpp NAME   one file's bytes as `std::string_view NAME()`
// The output depends only on the input files, so builds are reproducible.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "context/asset_table.h"

namespace fs = std::filesystem;
using context::assets::Displacement;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_if_changed(const fs::path& p, const std::string& text) {
  std::error_code ec;
  if (fs::exists(p, ec) && read_all(p) == text) return;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string compress(const std::string& data) {
  size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  size_t len = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &len,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(len);
  return out;
}

void put_bytes(std::ostream& o, const std::string& bytes) {
  o << "{";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) o << "\n    ";
    o << unsigned(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) o << "0";
  o << "\n}";
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

struct Table {
  uint64_t key = 0;
  std::vector<Displacement> disps;
  std::vector<size_t> slot_of_key;  // key index -> slot
};

// Places the largest buckets first; each bucket takes the first pair that sends all of
// its keys to free, distinct slots. A key that fails tries the next hash key.
bool try_build(const std::vector<std::string>& keys, uint64_t hash_key, Table& t) {
  const size_t n = keys.size();
  const size_t nb = context::assets::bucket_count(n);
  std::vector<context::assets::Hashes> h;
  for (const auto& k : keys) h.push_back(context::assets::hashes(k, hash_key));
  std::vector<std::vector<size_t>> buckets(nb);
  for (size_t i = 0; i < n; ++i) buckets[h[i].g % nb].push_back(i);
  std::vector<size_t> order(nb);
  for (size_t i = 0; i < nb; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<bool> used(n, false);
  t.disps.assign(nb, {0, 0});
  t.slot_of_key.assign(n, 0);
  for (size_t b : order) {
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<size_t> slots;
        bool ok = true;
        for (size_t k : buckets[b]) {
          size_t s = context::assets::displace(h[k].f1, h[k].f2, d1, d2) % n;
          if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            ok = false;
            break;
          }
          slots.push_back(s);
        }
        if (!ok) continue;
        for (size_t i = 0; i < slots.size(); ++i) {
          used[slots[i]] = true;
          t.slot_of_key[buckets[b][i]] = slots[i];
        }
        t.disps[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  t.key = hash_key;
  return true;
}

int embed_assets(const fs::path& dir, const fs::path& out) {
  std::vector<std::string> keys;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) keys.push_back("/" + fs::relative(f, dir).generic_string());

  Table t;
  bool built = keys.empty();
  for (uint64_t k = 1; !built && k < 100000; ++k) built = try_build(keys, k, t);
  if (!built) throw std::runtime_error("no perfect hash found");

  std::vector<size_t> key_in_slot(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) key_in_slot[t.slot_of_key[i]] = i;

  std::ostringstream o;
  o << "// Generated by ondara-embed from the front-end build; do not edit.\n"
    << "#include \"context/embedded_assets.h\"\n\nnamespace context {\n\nnamespace {\n\n";
  size_t stored = 0, plain = 0;
  for (size_t s = 0; s < keys.size(); ++s) {
    std::string data = read_all(files[key_in_slot[s]]);
    std::string packed = compress(data);
    stored += packed.size();
    plain += data.size();
    o << "// slot " << s << ": " << keys[key_in_slot[s]] << " (" << packed.size() << " of " << data.size()
      << " bytes)\nconst uint8_t kData" << s << "[] = ";
    put_bytes(o, packed);
    o << ";\nconstexpr size_t kSize" << s << " = " << packed.size() << ";\n\n";
  }
  o << "const assets::AssetEntry kEntries[] = {\n";
  for (size_t s = 0; s < keys.size(); ++s) {
    const std::string& k = keys[key_in_slot[s]];
    o << "    {" << c_string(k) << ", " << k.size() << ", kData" << s << ", kSize" << s << "},\n";
  }
  if (keys.empty()) o << "    {\"\", 0, nullptr, 0},\n";
  o << "};\n\nconst assets::Displacement kDisps[] = {\n";
  for (const auto& d : t.disps) o << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  if (t.disps.empty()) o << "    {0u, 0u},\n";
  o << "};\n\n}  // namespace\n\n"
    << "// " << keys.size() << " files, " << stored << " bytes stored for " << plain << ".\n"
    << "EmbeddedAssets embedded_assets() {\n"
    << "  return EmbeddedAssets{assets::AssetMap{" << t.key << "ull, kDisps, " << t.disps.size() << ", kEntries, "
    << keys.size() << "}};\n}\n\n}  // namespace context\n";
  write_if_changed(out, o.str());
  return 0;
}

int embed_bytes(const fs::path& file, const fs::path& out, const std::string& qualified) {
  auto cut = qualified.rfind("::");
  std::string ns = cut == std::string::npos ? "" : qualified.substr(0, cut);
  std::string name = cut == std::string::npos ? qualified : qualified.substr(cut + 2);
  std::string data = read_all(file);
  std::ostringstream o;
  o << "// Generated by ondara-embed from " << file.filename().string() << "; do not edit.\n"
    << "#include <cstdint>\n#include <string_view>\n\n";
  if (!ns.empty()) o << "namespace " << ns << " {\n\n";
  o << "namespace {\nconst unsigned char kBytes[] = ";
  put_bytes(o, data);
  o << ";\n}  // namespace\n\nstd::string_view " << name << "() {\n"
    << "  return std::string_view(reinterpret_cast<const char*>(kBytes), " << data.size() << ");\n}\n";
  if (!ns.empty()) o << "\n}  // namespace " << ns << "\n";
  write_if_changed(out, o.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "assets") return embed_assets(a[1], a[2]);
    if (a.size() == 4 && a[0] == "bytes") return embed_bytes(a[1], a[2], a[3]);
    std::cerr << "usage: ondara-embed assets DIR OUT | bytes FILE OUT NAME\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "ondara-embed: " << e.what() << "\n";
    return 1;
  }
}
