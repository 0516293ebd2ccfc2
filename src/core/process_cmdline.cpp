// Windows command lines. A Windows child receives one string and splits it itself
// (CommandLineToArgvW, or the C runtime before main), so every argument is quoted by
// the rules those parsers share: inside quotes, backslashes are literal unless they
// precede a quote; 2n backslashes before a quote give n and end or open quoting,
// 2n+1 give n and a literal quote.
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"

namespace core {

std::string quote_windows_arg(std::string_view arg) {
  // Blank and tab separate arguments; newline and vertical tab are quoted too, as some
  // parsers treat them as separators, and so are comma and semicolon, which Explorer
  // reads as the ends of its switches. Quoting more never changes what is read back.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\",;") == std::string_view::npos) return std::string(arg);

  std::string out;
  out.reserve(arg.size() + 2);
  out.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The backslashes before a quote are doubled, plus one that escapes the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Doubled so that the closing quote stays a quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  // The parsers read the program name by a simpler rule: up to the next quote when it
  // starts with one, else up to a blank; backslashes there are literal. A file name
  // cannot hold a quote, so plain quotes around it are exact.
  std::string line;
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
    line.push_back('"');
    line.append(program);
    line.push_back('"');
  } else {
    line.append(program);
  }
  for (const auto& a : args) {
    line.push_back(' ');
    line += quote_windows_arg(a);
  }
  return line;
}

}  // namespace core
