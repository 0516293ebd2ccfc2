// The page scheme: every page, script and style sheet comes from the compiled-in files
// on one fixed origin, so the seven pages share one origin and one local storage.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/context.h"

namespace host {

inline constexpr std::string_view kPageScheme = "ondara";
inline constexpr std::string_view kPageOrigin = "ondara://localhost";

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// "ondara://localhost/" + path
std::string page_url(std::string_view path);

// Whether a URI lies on the page origin (the only place our pages may be).
bool is_page_origin(std::string_view uri);

// The asset key a page-origin URI names: query and fragment dropped, escapes decoded,
// the empty path and "/" meaning "/index.html". None for another origin or a bad escape.
std::optional<std::string> page_key(std::string_view uri);

// Decodes %XX escapes; none when an escape is cut short or not hexadecimal.
std::optional<std::string> percent_decode(std::string_view s);

std::string content_type_for(std::string_view path);

// The front-end build writes the pages' content security policy beside them: scripts
// only from the page origin and the one inline script it allows by its hash.
inline constexpr std::string_view kPolicyKey = "/csp.txt";
// Used when the built files carry no policy: nothing but the origin's own scripts.
inline constexpr std::string_view kFallbackPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'";

// The answer of the page scheme for one request; every page goes with the policy.
HttpResponse serve_page(const AssetProvider& assets, std::string_view uri);

}  // namespace host
