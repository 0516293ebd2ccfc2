/*
 * Reads a version string into its parts and orders two such versions. parse_semver screens the
 * characters, cuts off the build part, then the pre-release, and reads three numbers from what is
 * left. Every failure gives the same message, quoting the whole text. compare relies on what the
 * parser refuses, above all leading zeros in numeric identifiers.
 */
#include <cctype>

#include "update/update.h"

namespace update {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

core::Result<uint64_t> number(std::string_view s, std::string_view whole) {
  // No leading zero, and nothing that overflows.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19)
    return core::Err("invalid version `" + std::string(whole) + "`");
  // At most 19 digits get here, and 9999999999999999999 still fits in 64 bits, so the sum cannot
  // wrap.
  uint64_t v = 0;
  for (char c : s) v = v * 10 + uint64_t(c - '0');
  return v;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

}  // namespace

bool semver_characters_only(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') return false;
  return true;
}

core::Result<SemVer> parse_semver(std::string_view text) {
  const std::string bad = "invalid version `" + std::string(text) + "`";
  if (!semver_characters_only(text)) return core::Err(bad);
  SemVer v;
  std::string_view core_part = text;
  // Build is cut first because it may hold hyphens: in `1.0.0+a-b` the '-' must not start a
  // pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    core_part = text.substr(0, plus);
    size_t start = 0;
    std::string_view b = v.build;
    // The body runs at least once, so an empty build (`1.0.0+`) is refused, as is the empty piece
    // after a trailing dot.
    do {
      size_t dot = b.find('.', start);
      if (!identifier_chars(b.substr(start, dot == std::string_view::npos ? dot : dot - start))) return core::Err(bad);
      start = dot == std::string_view::npos ? dot : dot + 1;
    } while (start != std::string_view::npos);
  }
  std::string_view pre;
  if (size_t dash = core_part.find('-'); dash != std::string_view::npos) {
    pre = core_part.substr(dash + 1);
    core_part = core_part.substr(0, dash);
    if (pre.empty()) return core::Err(bad);
  }
  uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = core_part.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return core::Err(bad);
    auto n = number(core_part.substr(start, i < 2 ? dot - start : std::string_view::npos), text);
    if (!n) return core::Err(n.error());
    *parts[i] = *n;
    start = dot + 1;
  }
  while (!pre.empty()) {
    size_t dot = pre.find('.');
    std::string_view id = pre.substr(0, dot);
    if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return core::Err(bad);
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // A trailing dot, as in `rc.`, would otherwise just end the loop and be accepted.
    if (pre.empty()) return core::Err(bad);
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    const bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      // Without leading zeros the longer number is the larger: `9` against `10` is settled by 1 <
      // 2, where text order would put `10` first.
      if (int c = cmp(x.size(), y.size())) return c;
      if (int c = cmp(x, y)) return c;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (int c = cmp(x, y)) {
      return c;
    }
  }
  // All shared identifiers are equal, so the shorter list comes first: `rc` before `rc.1`.
  return cmp(a.pre.size(), b.pre.size());
}

}  // namespace update
