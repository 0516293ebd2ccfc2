// The local-file server's requests: the path after the token, the byte range, and the
// whole answer to a request head, against one small video file it may serve.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_paths.h"
#include "host/local_files.h"

namespace {

const host::LocalFileServer& server() {
  static const host::LocalFileServer s = [] {
    std::filesystem::create_directories(fuzzing::local_files_dir());
    std::ofstream(fuzzing::local_files_dir() / "take.mp4", std::ios::binary) << std::string(1000, 'v');
    return host::LocalFileServer{fuzzing::kLocalFilesToken, fuzzing::kLocalFilesPort, "ondara://localhost"};
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto path = host::local_file_path(text)) {
    if (!path->is_absolute()) __builtin_trap();
    for (const auto& part : *path)
      if (part == "..") __builtin_trap();
  }

  // The range against sizes at the edges, from the input's first byte.
  const uint64_t sizes[] = {0, 1, 1000, uint64_t(1) << 40, ~uint64_t(0)};
  const uint64_t file_size = sizes[(size ? data[0] : 0) % 5];
  host::ByteRange r;
  if (host::parse_range(text, file_size, r) == host::RangeAnswer::Part && !(r.first <= r.last && r.last < file_size))
    __builtin_trap();

  uint64_t sent = 0;
  host::serve_local_file(text, server(), [&](std::string_view bytes) {
    sent += bytes.size();
    return true;
  });
  if (sent > 1000 + 4096) __builtin_trap();  // never more than the file and a head
  return 0;
}
