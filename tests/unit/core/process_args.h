// Arguments that must reach a child exactly as given: blanks, tabs, quotes, backslashes
// before quotes and at the end, the empty argument, text beyond ASCII and characters a
// shell would interpret.
#pragma once

#include <string>
#include <vector>

inline const std::vector<std::string>& tricky_args() {
  static const std::vector<std::string> args = {
      "plain",
      "",
      "with blank",
      "two  blanks",
      " leading blank",
      "trailing blank ",
      "tab\there",
      "line\nbreak",
      "quote\"inside",
      "\"",
      "\"\"",
      "\"quoted\"",
      "trailing\\",
      "trailing blank and backslash \\",
      "two trailing \\\\",
      "\\\\server\\share\\",
      "back\\\"slash quote",
      "back\\\\\"slashes quote",
      "a\\b\\c",
      "C:\\Program Files\\Ondara\\",
      "ação, 日本語, 🎥",
      "%PATH% $HOME ^ & | < > ; `x` *?",
      "",
  };
  return args;
}

// The output of process_child's "args" and "argv0" steps: texts each ended by a NUL byte.
inline std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '\0') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return parts;
}
