// What the web view's resource requests on our origin are answered with: the
// compiled-in pages, or a local video file under the per-run secret prefix with the
// same refusals and byte ranges as the Linux file server. No system header here, so the
// rules are tested as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/context.h"
#include "host/local_files.h"

namespace host::win32 {

// Local-file addresses start here: "ondara://localhost/.local-file/{token}/".
std::string local_file_base_for(const LocalFileServer& files);

struct ResourceAnswer {
  int status = 200;
  std::string reason = "OK";
  std::string headers;  // "Name: value" lines joined by CR LF, as the web view takes them
  std::string body;
};

// The most one answer carries of a range; the player asks again for the rest.
inline constexpr uint64_t kMaxRangeBytes = 8u << 20;

ResourceAnswer answer_resource(const AppContext& context, const LocalFileServer& files, std::string_view uri,
                               std::string_view method, std::string_view range);

}  // namespace host::win32
