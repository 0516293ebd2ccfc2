// The command line as the kernel keeps it: NUL-separated in /proc/self/cmdline; the
// environment as bytes, taken when they are UTF-8.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/text.h"
#include "ondara_atualiza/atualizacao.h"

namespace ondara_atualiza {

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < all.size()) args.push_back(all.substr(start));
  return args;
}

std::optional<std::string> environment_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (core::sanitize_utf8(s) != s) return std::nullopt;
  return s;
}

}  // namespace ondara_atualiza
