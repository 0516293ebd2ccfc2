/*
 * Answers HTTP requests for local video files on the loopback address. serve_local_file parses the
 * request head, answer_local_file checks host, method, token and path in that order and then picks
 * the status and byte range, and the opened file travels in the answer until its bytes are copied
 * to the writer. Nothing is opened until local_file_path has accepted the decoded path. A failure
 * becomes a status with an empty body, and every answer says that the connection closes.
 */
#include "host/local_files.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <random>
#include <vector>

#include "core/device_path.h"
#include "core/files.h"
#include "core/text.h"
#include "host/page_scheme.h"

namespace host {

namespace fs = std::filesystem;
using core::Err;

std::string LocalFileServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/";
}

// Gives 32 hex digits, 128 bits, from eight random words. Each word supplies the low four bits of
// each of its bytes, lowest byte first: 0x1a2b3c4d adds "dcba".
std::string make_token() {
  std::random_device rd;
  static const char* digits = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 8; ++i) {
    uint32_t v = rd();
    for (int k = 0; k < 4; ++k) {
      t += digits[(v >> (k * 8)) & 0xf];
    }
  }
  return t;
}

namespace {

bool has_escape(std::string_view s) {
  // The bound is written as i + 2 < size because size - 2 would wrap round for strings shorter
  // than two characters. The casts are needed as isxdigit is undefined for negative char values.
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == '%' && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return true;
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = core::ascii_lower(c);
  return out;
}

bool is_video_name(std::string_view s) {
  std::string l = lower(s);
  for (const char* ext : {".mp4", ".m4v", ".mov", ".webm", ".mkv"}) {
    std::string_view e(ext);
    // The strict comparison means a bare ".mp4" with nothing before it does not count as a video
    // name.
    if (l.size() > e.size() && l.compare(l.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

// Reserved device names of Windows, which name a device in every folder.
bool is_device_name(std::string_view component) {
  // The name is cut at its first dot and loses trailing spaces, since Windows ignores both:
  // "NUL.tar.mp4" gives "nul" and "con .mp4" gives "con".
  std::string stem = lower(component.substr(0, component.find('.')));
  while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
  static const std::array<const char*, 4> fixed = {"con", "prn", "aux", "nul"};
  if (std::find(fixed.begin(), fixed.end(), stem) != fixed.end()) return true;
  if (stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) && stem[3] >= '0' && stem[3] <= '9')
    return true;
  return stem == "conin$" || stem == "conout$";
}

// Why a decoded path may not be served, or none.
std::optional<std::string> refusal(std::string_view p) {
  if (p.find('\0') != std::string_view::npos) return "NUL in path";
  if (core::is_device_or_namespace_path(p)) return "device path";
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end so that the last component is stored too: "/a/b.mp4" gives "", "a"
  // and "b.mp4". Both kinds of slash split on every platform.
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/' || p[i] == '\\') {
      parts.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  for (auto part : parts) {
    // Whole components are compared, so a name such as "a..b.mp4" passes.
    if (part == "..") return "\"..\" in path";
    if (is_device_name(part)) return "device path";
  }
  for (const char* tree : {"/dev/", "/proc/", "/sys/"})
    if (p.rfind(tree, 0) == 0) return "device path";
  // Checked last, so a device path is reported as such even when it ends in a video extension.
  if (!is_video_name(p)) return "not a video file";
  return std::nullopt;
}

}  // namespace

// The path returned is the one decoded once; the further rounds serve the checks alone. A file
// whose real name contains "%20" can therefore still be opened.
core::Result<fs::path> local_file_path(std::string_view encoded) {
  auto once = percent_decode(encoded);
  if (!once) return Err("bad escape");
  if (auto why = refusal(*once)) return Err(*why);
  // A name that still carries escapes is checked in its decoded form too, so that no
  // later decoding step can turn it into something refused above.
  std::string deeper = *once;
  // "/v/%252e%252e/a.mp4" first decodes to "/v/%2e%2e/a.mp4", which passes, and the next round
  // gives "/v/../a.mp4", which is refused. The round limit bounds the work on deeply nested
  // escapes.
  for (int round = 0; round < 4 && has_escape(deeper); ++round) {
    auto next = percent_decode(deeper);
    // A percent sign that starts no valid escape belongs to the name, so failing here ends the
    // rounds without refusing the path.
    if (!next) break;
    if (auto why = refusal(*next)) return Err(*why);
    deeper = *next;
  }
  if (!core::is_absolute_path(*once)) return Err("relative path");
  return core::u8path(*once);
}

// Sets out only when it returns Part. A header it cannot use, including one with several ranges,
// gives Whole, so the request is served as if it had no range. For 1000 bytes, "bytes=-200" gives
// 800-999, "bytes=900-5000" gives 900-999, "bytes=1000-" is Unsatisfiable and "bytes=5-2" is
// Whole.
RangeAnswer parse_range(std::string_view h, uint64_t size, ByteRange& out) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  h = trim(h);
  if (h.rfind("bytes=", 0) != 0) return RangeAnswer::Whole;
  std::string_view ranges = trim(h.substr(6));
  if (ranges.find(',') != std::string_view::npos) return RangeAnswer::Whole;
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::Whole;
  auto number = [](std::string_view s, uint64_t& v) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
    // cannot overflow.
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + uint64_t(c - '0');
    }
    return true;
  };
  std::string_view a = trim(ranges.substr(0, dash)), b = trim(ranges.substr(dash + 1));
  uint64_t first = 0, last = 0;
  if (a.empty()) {  // suffix: the last N bytes
    uint64_t n = 0;
    if (!number(b, n)) return RangeAnswer::Whole;
    if (n == 0 || size == 0) return RangeAnswer::Unsatisfiable;
    // A suffix longer than the file means the whole file; testing this first keeps size - n from
    // wrapping below zero.
    out = {n >= size ? 0 : size - n, size - 1};
    return RangeAnswer::Part;
  }
  if (!number(a, first)) return RangeAnswer::Whole;
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!number(b, last)) return RangeAnswer::Whole;
    if (last < first) return RangeAnswer::Whole;
    if (last >= size) last = size == 0 ? 0 : size - 1;
  }
  // For an empty file this holds whatever first is, so the placeholder 0 in last never gets out.
  if (first >= size) return RangeAnswer::Unsatisfiable;
  out = {first, last};
  return RangeAnswer::Part;
}

namespace {

std::optional<LocalFileRequest> parse_request(std::string_view head) {
  LocalFileRequest r;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t s1 = line.find(' ');
  // With no first space the search starts at npos and finds nothing, so the test below covers both
  // cases.
  size_t s2 = line.find(' ', s1 == std::string_view::npos ? s1 : s1 + 1);
  if (s1 == std::string_view::npos || s2 == std::string_view::npos) return std::nullopt;
  r.method = std::string(line.substr(0, s1));
  r.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
  if (line.substr(s2 + 1).rfind("HTTP/1.", 0) != 0) return std::nullopt;
  // Without a line end the whole head is the request line and the header loop does not run.
  size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view h = head.substr(pos, end - pos);
    // May step past the end after an unterminated last line; the loop condition then stops it.
    // Lines without a colon, such as the blank one closing the head, are skipped.
    pos = end + 2;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower(h.substr(0, colon));
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (name == "host") r.host = std::string(value);
    if (name == "range") r.range = std::string(value);
  }
  return r;
}

std::string video_type(const fs::path& p) {
  std::string e = lower(core::path_utf8(p.extension()));
  if (e == ".webm") return "video/webm";
  if (e == ".mkv") return "video/x-matroska";
  if (e == ".mov") return "video/quicktime";
  // Covers .mp4 and .m4v.
  return "video/mp4";
}

std::string head_text(int status, const char* reason, const std::vector<std::pair<std::string, std::string>>& h) {
  std::string s = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [k, v] : h) s += k + ": " + v + "\r\n";
  return s + "\r\n";
}

}  // namespace

LocalFileAnswer answer_local_file(const LocalFileRequest& req, const LocalFileServer& server) {
  LocalFileAnswer a;
  a.headers = {
      {"Access-Control-Allow-Origin", server.page_origin},
      {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
      {"Cache-Control", "no-store"},
  };
  // Adds to the headers gathered so far and moves the answer out, leaving a empty, so each use has
  // to return at once.
  auto fail = [&](int status, const char* reason) {
    a.status = status;
    a.reason = reason;
    a.headers.emplace_back("Content-Length", "0");
    return std::move(a);
  };
  // Only this server's own address: a page of another site cannot reach it by a name
  // that resolves to loopback.
  if (req.host != "127.0.0.1:" + std::to_string(server.port)) return fail(403, "Forbidden");
  if (req.method != "GET" && req.method != "HEAD") return fail(405, "Method Not Allowed");
  std::string prefix = "/" + server.token + "/";
  // An empty token would make the prefix "//", so a server without one refuses every target.
  if (server.token.empty() || req.target.rfind(prefix, 0) != 0) return fail(404, "Not Found");
  std::string_view encoded(req.target);
  encoded.remove_prefix(prefix.size());
  // Cut before decoding: a literal "?" starts the query, while "%3F" stays part of the file name.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto path = local_file_path(encoded);
  if (!path) return fail(403, "Forbidden");

  // Size and bytes come from the one opened file, never from its name again.
  auto file = core::open_shared_read(*path, core::Links::Refuse);
  std::optional<uint64_t> known = file ? file->length() : std::nullopt;
  if (!known) return fail(404, "Not Found");
  uint64_t size = *known;

  ByteRange range{0, size == 0 ? 0 : size - 1};
  RangeAnswer kind = req.range.empty() ? RangeAnswer::Whole : parse_range(req.range, size, range);
  a.headers.emplace_back("Content-Type", video_type(*path));
  a.headers.emplace_back("Accept-Ranges", "bytes");
  if (kind == RangeAnswer::Unsatisfiable) {
    a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return fail(416, "Range Not Satisfiable");
  }
  // An empty file is handled apart because its 0-0 range would count as one byte. Both ends are
  // inclusive, so 900-999 is 100 bytes.
  uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
  if (kind == RangeAnswer::Part)
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" + std::to_string(size));
  a.headers.emplace_back("Content-Length", std::to_string(length));
  a.status = kind == RangeAnswer::Part ? 206 : 200;
  a.reason = kind == RangeAnswer::Part ? "Partial Content" : "OK";
  // HEAD gets the same headers, but the file stays unset, and serve_local_file then sends no body.
  if (req.method == "GET" && length > 0) {
    a.file = std::move(file);
    a.offset = range.first;
    a.length = length;
  }
  return a;
}

bool copy_file_part(core::SharedReadFile& file, uint64_t offset, uint64_t length,
                    const std::function<bool(std::string_view)>& write) {
  if (length > 0 && !file.seek(offset)) return false;
  std::vector<char> buf(64 * 1024);
  while (length > 0) {
    // The minimum is taken in 64 bits before narrowing, so a large length is not cut short where
    // size_t is 32 bits.
    size_t n = size_t(std::min<uint64_t>(length, buf.size()));
    if (!file.read_exact(reinterpret_cast<uint8_t*>(buf.data()), n)) return false;
    if (!write(std::string_view(buf.data(), n))) return false;
    length -= n;
  }
  return true;
}

void serve_local_file(std::string_view request_head, const LocalFileServer& server,
                      const std::function<bool(std::string_view)>& write) {
  auto req = parse_request(request_head);
  LocalFileAnswer a;
  if (req) {
    a = answer_local_file(*req, server);
  } else {
    a.status = 400;
    a.reason = "Bad Request";
    a.headers = {{"Access-Control-Allow-Origin", server.page_origin}, {"Content-Length", "0"}};
  }
  a.headers.emplace_back("Connection", "close");
  if (!write(head_text(a.status, a.reason.c_str(), a.headers))) return;
  // The result is dropped because the status line has already gone out, so a failed read can no
  // longer become an error answer.
  if (a.file) copy_file_part(*a.file, a.offset, a.length, write);
}

}  // namespace host
