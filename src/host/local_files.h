// Local video files for the pages' players, served on the loopback interface under a
// secret that is new for every run: http://127.0.0.1:{port}/{token}/{encoded path}.
// (WebKitGTK's media player cannot read from a custom scheme, so the address is plain
// http on loopback.) Only video files are served, by their ending; ".." parts, device
// and network paths are refused, also when they hide behind a second encoding, and so
// is anything but a plain file opened without following a link at its name. One byte
// range per request (206 with Content-Range, 416 when it cannot be met).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mp4_probe.h"
#include "core/result.h"

namespace host {

struct LocalFileServer {
  std::string token;       // random, per run
  uint16_t port = 0;       // the bound loopback port
  std::string page_origin;  // allowed to read the answers

  // "http://127.0.0.1:{port}/{token}/"; a page appends the percent-encoded path.
  std::string base_url() const;
};

// 32 hexadecimal characters from the system's random source.
std::string make_token();

// The path a request names (the part after the token, still encoded), or why not.
core::Result<std::filesystem::path> local_file_path(std::string_view encoded);

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};
enum class RangeAnswer { Whole, Part, Unsatisfiable };
// One "bytes=" range against a file of `size` bytes; several ranges or a malformed
// header give the whole file.
RangeAnswer parse_range(std::string_view header, uint64_t size, ByteRange& out);

struct LocalFileRequest {
  std::string method;
  std::string target;  // "/{token}/{encoded path}[?…]"
  std::string host;    // the Host header
  std::string range;   // the Range header, or empty
};

// What to answer: the status, the headers (Content-Length among them) and, for a body,
// the opened file and the bytes of it to send.
struct LocalFileAnswer {
  int status = 500;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<core::SharedReadFile> file;  // null: no body
  uint64_t offset = 0;
  uint64_t length = 0;
};
LocalFileAnswer answer_local_file(const LocalFileRequest& request, const LocalFileServer& server);

// Sends `length` bytes of `file` from `offset` in pieces of at most 64 KiB through
// `write`; false when the file ends first or `write` answers false (the peer has gone).
bool copy_file_part(core::SharedReadFile& file, uint64_t offset, uint64_t length,
                    const std::function<bool(std::string_view)>& write);

// Answers one HTTP/1.1 request (its head, up to the blank line): writes the response
// head and the bytes through `write`, which returns false when the peer has gone.
// The answer says the connection closes after it.
void serve_local_file(std::string_view request_head, const LocalFileServer& server,
                      const std::function<bool(std::string_view)>& write);

}  // namespace host
