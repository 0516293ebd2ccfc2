// A path percent-encoded as the pages' convertFileSrc sends it: letters, digits and
// ". - _" as they are, every other byte as %XX.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

namespace testsupport {

inline std::string percent_encoded(const std::string& p) {
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += char(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

}  // namespace testsupport
