/*
 * Decides whether a window or webview may run a command. Framework commands go through the grant
 * lists, whose patterns are matched with glob_match; own commands need a local sender whose window
 * label is in a given list. Both refuse when nothing matches, and no state is kept between calls.
 */
#include "host/acl.h"

#include <algorithm>

namespace host {

namespace {

// Matches one class "[...]" at p (just after '['); sets `end` past the ']'.
bool class_match(std::string_view pat, size_t p, char c, size_t& end) {
  bool negate = p < pat.size() && (pat[p] == '!' || pat[p] == '^');
  if (negate) ++p;
  bool hit = false;
  size_t i = p;
  for (; i < pat.size(); ++i) {
    // A ']' straight after the opening, or after the negation sign, is an ordinary member: "[]a]"
    // matches ']' or 'a'.
    if (pat[i] == ']' && i > p) break;
    // A '-' just before the closing ']' is no range, so "[a-]" matches 'a' or '-'.
    if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
      if (c >= pat[i] && c <= pat[i + 2]) hit = true;
      i += 2;
    } else if (pat[i] == c) {
      hit = true;
    }
  }
  if (i >= pat.size()) return false;  // unterminated: no match
  end = i + 1;
  return hit != negate;
}

}  // namespace

bool glob_match(std::string_view pat, std::string_view s) {
  size_t p = 0, t = 0, star_p = std::string_view::npos, star_t = 0;
  while (t < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star_p = p++;
      star_t = t;
      continue;
    }
    if (p < pat.size()) {
      if (pat[p] == '?') {
        ++p;
        ++t;
        continue;
      }
      if (pat[p] == '[') {
        size_t end = 0;
        if (class_match(pat, p + 1, s[t], end)) {
          p = end;
          ++t;
          continue;
        }
      } else if (pat[p] == s[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    // On a mismatch the last '*' takes one more character and matching resumes behind it: "a*c" on
    // "abc" fails at 'b', lets the star take it, then matches 'c'. Without a star there is nothing
    // to retry.
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

namespace {

bool grant_matches(const Grant& g, const Sender& s) {
  if (g.local != s.local) return false;
  if (!g.local) return false;  // no remote origins are served, so no remote grant can match
  bool window_ok = std::any_of(g.windows.begin(), g.windows.end(),
                               [&](const std::string& p) { return glob_match(p, s.window); });
  bool webview_ok = std::any_of(g.webviews.begin(), g.webviews.end(),
                                [&](const std::string& p) { return glob_match(p, s.webview); });
  // One matching list is enough, and an empty list matches nothing.
  return window_ok || webview_ok;
}

bool listed(const std::map<std::string, std::vector<Grant>>& m, std::string_view command, const Sender& s) {
  auto it = m.find(std::string(command));
  if (it == m.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Grant& g) { return grant_matches(g, s); });
}

}  // namespace

bool framework_command_allowed(const AllowList& acl, std::string_view command, const Sender& sender) {
  // The denied list is read first, so a command that both lists hold for this sender is refused.
  if (listed(acl.denied, command, sender)) return false;
  return listed(acl.allowed, command, sender);
}

bool own_command_allowed(const Sender& sender, const std::vector<std::string>& window_labels) {
  if (!sender.local) return false;
  return std::find(window_labels.begin(), window_labels.end(), sender.window) != window_labels.end();
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace host
