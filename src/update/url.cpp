/*
 * Splits an absolute address into scheme, host, port and path, and joins them again as text.
 * parse_url works from left to right: the scheme up to the first colon, the authority up to the
 * first '/', '?' or '#', then the path with its query. Nothing is decoded or escaped; a character
 * outside the accepted ones fails the parse.
 */
#include <cctype>

#include "update/update.h"

namespace update {

namespace {

bool scheme_char(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// What may not stand in a host name.
bool forbidden_host_char(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c >= 0x80 || std::string_view("#%/:<>?@[\\]^|").find(char(c)) != std::string_view::npos;
}

uint16_t default_port(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return 0;
}

}  // namespace

std::string Url::text() const {
  // parse_url stores an IPv6 host without brackets; a colon in the host is the sign to put them
  // back.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string out = scheme + "://" + h;
  // A default port is left out even if it was written: https with 443 prints none, with 8443
  // prints `:8443`.
  if (port != default_port(scheme)) out += ":" + std::to_string(port);
  return out + path;
}

core::Result<Url> parse_url(std::string_view text) {
  // Leading and trailing blanks and controls are dropped, as browsers do.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // `localhost:443` takes `localhost` as the scheme and fails below for want of `//`.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return core::Err("relative URL without a base");
  for (size_t i = 0; i < colon; ++i)
    if (!scheme_char(text[i], i == 0)) return core::Err("relative URL without a base");
  Url u;
  for (size_t i = 0; i < colon; ++i) u.scheme += char(std::tolower(static_cast<unsigned char>(text[i])));
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return core::Err("the URL has no host: " + std::string(text));
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // substr(npos) would throw, hence the separate case for an address that ends with its authority.
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  // Looked for in the authority alone, so an '@' in the path or query passes.
  if (authority.find('@') != std::string_view::npos) return core::Err("credentials are not allowed in the update address");
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return core::Err("invalid IPv6 address");
    // For `[::1]:8443` close is 4, so three characters, `::1`, are the host.
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return core::Err("invalid IPv6 address");
    if (!after.empty()) port = after.substr(1);
    for (char c : host)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return core::Err("invalid IPv6 address");
  } else if (size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
    // Split at the last colon: `a:b:1` gives the host `a:b`, refused below because ':' may stand
    // only in a bracketed host.
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
  }
  // This must come before the loop, which reads authority.front(): a non-empty host means a
  // non-empty authority.
  if (host.empty()) return core::Err("empty host");
  for (char c : host) {
    if (forbidden_host_char(static_cast<unsigned char>(c)) && !(authority.front() == '[' && c == ':'))
      return core::Err("invalid domain character");
    u.host += char(std::tolower(static_cast<unsigned char>(c)));
  }
  u.port = default_port(u.scheme);
  // A bare colon with no digits after it keeps the scheme's default.
  if (!port.empty()) {
    uint32_t p = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return core::Err("invalid port number");
      p = p * 10 + uint32_t(c - '0');
      // Tested at each digit, so p never exceeds 655359 and a long run of digits cannot wrap.
      if (p > 65535) return core::Err("invalid port number");
    }
    u.port = uint16_t(p);
  }
  for (char c : tail)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      return core::Err("invalid character in the URL's path");
  // A query straight after the host still needs a path: `?a=1` becomes `/?a=1`.
  u.path = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return u;
}

}  // namespace update
