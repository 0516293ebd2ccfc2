#include "host/win32/web_resources.h"

#include <filesystem>
#include <system_error>

#include "host/page_scheme.h"

namespace host::win32 {

namespace {

constexpr std::string_view kLocalPrefix = "/.local-file/";

// A range no larger than kMaxRangeBytes, or the header as it came when it is not one
// plain range (the file server then answers the whole file, or 416).
std::string capped_range(std::string_view header, const std::filesystem::path& file) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(file, ec);
  if (ec) return std::string(header);
  ByteRange r;
  if (parse_range(header, size, r) != RangeAnswer::Part) return std::string(header);
  if (r.last - r.first + 1 > kMaxRangeBytes) r.last = r.first + kMaxRangeBytes - 1;
  return "bytes=" + std::to_string(r.first) + "-" + std::to_string(r.last);
}

ResourceAnswer from_http(const std::string& text) {
  ResourceAnswer a;
  size_t end = text.find("\r\n\r\n");
  std::string head = text.substr(0, end);
  a.body = end == std::string::npos ? "" : text.substr(end + 4);
  size_t eol = head.find("\r\n");
  std::string status_line = head.substr(0, eol);
  // "HTTP/1.1 206 Partial Content"
  size_t s1 = status_line.find(' ');
  size_t s2 = status_line.find(' ', s1 + 1);
  a.status = std::stoi(status_line.substr(s1 + 1, s2 - s1 - 1));
  a.reason = s2 == std::string::npos ? "" : status_line.substr(s2 + 1);
  a.headers = eol == std::string::npos ? "" : head.substr(eol + 2);
  return a;
}

}  // namespace

std::string local_file_base_for(const LocalFileServer& files) {
  return std::string(kPageOrigin) + std::string(kLocalPrefix) + files.token + "/";
}

ResourceAnswer answer_resource(const AppContext& context, const LocalFileServer& files, std::string_view uri,
                               std::string_view method, std::string_view range) {
  std::string local_base = local_file_base_for(files);
  if (uri.rfind(std::string(kPageOrigin) + std::string(kLocalPrefix), 0) == 0) {
    std::string target(uri.substr(kPageOrigin.size() + kLocalPrefix.size() - 1));  // "/{token}/{path}"
    std::string effective_range(range);
    if (!range.empty() && uri.rfind(local_base, 0) == 0) {
      std::string_view encoded = uri.substr(local_base.size());
      if (auto path = local_file_path(encoded.substr(0, encoded.find_first_of("?#"))))
        effective_range = capped_range(range, *path);
    }
    // The file server's own request form; its host check is the loopback server's and
    // is met here by its own words, since these requests never leave the web view.
    std::string head = std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(files.port) + "\r\n";
    if (!effective_range.empty()) head += "Range: " + effective_range + "\r\n";
    std::string out;
    serve_local_file(head + "\r\n", files, [&](std::string_view bytes) {
      out.append(bytes);
      return true;
    });
    return from_http(out);
  }
  HttpResponse r = serve_page(*context.assets, uri);
  ResourceAnswer a;
  a.status = r.status;
  a.reason = r.reason;
  a.headers = "Content-Type: " + r.content_type;
  for (const auto& [k, v] : r.headers) a.headers += "\r\n" + k + ": " + v;
  a.body = std::move(r.body);
  return a;
}

}  // namespace host::win32
