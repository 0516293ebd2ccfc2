/*
 * Answers requests for the built-in pages. serve_page turns the URI into an asset key with
 * page_key, looks it up in the provider and builds the response; a URI that yields no key gets 400
 * and a key without an asset gets 404. page_key depends on is_page_origin for the origin check and
 * on percent_decode for the escapes. Nothing is kept between requests, and the policy is fetched
 * from the same provider for each HTML answer.
 */
#include "host/page_scheme.h"

namespace host {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HttpResponse error_response(int status, const char* reason) {
  HttpResponse r;
  r.status = status;
  r.reason = reason;
  r.content_type = "text/plain";
  r.body = reason;
  return r;
}

std::string page_policy(const AssetProvider& assets) {
  auto text = assets.get(kPolicyKey);
  if (!text) return std::string(kFallbackPolicy);
  // A line break at the end of the policy file is harmless and is cut off here, so only a break
  // inside the text leads to the fallback.
  std::string p = std::move(*text);
  while (!p.empty() && (p.back() == '\n' || p.back() == '\r' || p.back() == ' ')) p.pop_back();
  // A header value is one line: a policy that is not cannot be sent as it stands.
  if (p.empty() || p.find_first_of("\r\n") != std::string::npos) return std::string(kFallbackPolicy);
  return p;
}

}  // namespace

std::string page_url(std::string_view path) {
  std::string u(kPageOrigin);
  if (path.empty() || path.front() != '/') u += '/';
  u += path;
  return u;
}

bool is_page_origin(std::string_view uri) {
  if (uri.rfind(kPageOrigin, 0) != 0) return false;
  if (uri.size() == kPageOrigin.size()) return true;
  char next = uri[kPageOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist: in "a%4" the escape starts at 1 and the size is 3, so 1 + 2 >= 3
    // reports it as cut short.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the slash.
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<std::string> page_key(std::string_view uri) {
  if (!is_page_origin(uri)) return std::nullopt;
  std::string_view rest = uri.substr(kPageOrigin.size());
  // Cut before decoding, so that an escaped "%3F" stays part of the name instead of starting a
  // query.
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto path = percent_decode(rest);
  if (!path) return std::nullopt;
  if (path->empty() || *path == "/") return std::string("/index.html");
  return path;
}

std::string content_type_for(std::string_view path) {
  // Endings are compared case-sensitively; one that is not listed gives the generic binary type.
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

HttpResponse serve_page(const AssetProvider& assets, std::string_view uri) {
  auto key = page_key(uri);
  if (!key) return error_response(400, "Bad Request");
  auto body = assets.get(*key);
  if (!body) return error_response(404, "Not Found");
  HttpResponse r;
  r.content_type = content_type_for(*key);
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  if (r.content_type == "text/html") r.headers.emplace_back("Content-Security-Policy", page_policy(assets));
  r.body = std::move(*body);
  return r;
}

}  // namespace host
