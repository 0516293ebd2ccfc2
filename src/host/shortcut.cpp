/*
 * Reads a shortcut text into an Accelerator and writes it back in one fixed form.
 * parse_accelerator splits the text at the plus signs, takes the last part as the key and the
 * parts before it as modifiers, and passes the key through canonical_key. Since spellings are
 * folded on the way in, "control+keyr" and "Ctrl+R" give equal values and the same canonical text.
 */
#include "host/shortcut.h"

#include <array>
#include <vector>

#include "core/text.h"

namespace host {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// Web key codes and the other spellings the pages may use, to the canonical names.
std::string canonical_key(const std::string& k) {
  // From here on only upper case is compared; an empty result means the key is unknown, which
  // parse_accelerator turns into an error.
  std::string u = upper(k);
  // Single letters and digits go first, so "F" alone is the letter key and does not reach the
  // function-key branch.
  if (u.size() == 1 && ((u[0] >= 'A' && u[0] <= 'Z') || (u[0] >= '0' && u[0] <= '9'))) return u;
  if (u.size() == 4 && u.rfind("KEY", 0) == 0 && u[3] >= 'A' && u[3] <= 'Z') return u.substr(3);
  if (u.size() == 6 && u.rfind("DIGIT", 0) == 0 && u[5] >= '0' && u[5] <= '9') return u.substr(5);
  if (u.size() >= 2 && u.size() <= 3 && u[0] == 'F') {
    // Reading the digits as a number also normalises them: "F05" gives 5 and so "F5", while "F25"
    // is out of range and gives "".
    int n = 0;
    for (size_t i = 1; i < u.size(); ++i) {
      if (u[i] < '0' || u[i] > '9') return "";
      n = n * 10 + (u[i] - '0');
    }
    return n >= 1 && n <= 24 ? "F" + std::to_string(n) : "";
  }
  static const std::array<std::pair<const char*, const char*>, 28> names = {{
      {"SPACE", "Space"},       {"ENTER", "Enter"},   {"RETURN", "Enter"},     {"TAB", "Tab"},
      {"ESCAPE", "Escape"},     {"ESC", "Escape"},    {"BACKSPACE", "Backspace"}, {"DELETE", "Delete"},
      {"DEL", "Delete"},        {"INSERT", "Insert"}, {"HOME", "Home"},        {"END", "End"},
      {"PAGEUP", "PageUp"},     {"PAGEDOWN", "PageDown"}, {"UP", "Up"},      {"ARROWUP", "Up"},
      {"DOWN", "Down"},         {"ARROWDOWN", "Down"}, {"LEFT", "Left"},      {"ARROWLEFT", "Left"},
      {"RIGHT", "Right"},       {"ARROWRIGHT", "Right"}, {"PLUS", "Plus"},    {"EQUAL", "Plus"},
      {"MINUS", "Minus"},       {"COMMA", "Comma"},   {"PERIOD", "Period"},    {"DOT", "Period"},
  }};
  // "Equal" maps to "Plus" because web key codes name the key after its unshifted sign.
  for (const auto& [from, to] : names)
    if (u == from) return to;
  return "";
}

}  // namespace

std::string Accelerator::canonical() const {
  // The order of the modifiers is fixed here, so "Shift+Ctrl+A" comes back as "Ctrl+Shift+A".
  std::string s;
  if (ctrl) s += "Ctrl+";
  if (alt) s += "Alt+";
  if (shift) s += "Shift+";
  if (super) s += "Super+";
  return s + key;
}

core::Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator a;
  std::string_view rest = text;
  std::vector<std::string> parts;
  while (true) {
    size_t plus = rest.find('+');
    // "Ctrl++" names the plus key itself.
    if (plus == 0 && rest.size() == 1) {
      parts.push_back("+");
      break;
    }
    if (plus == std::string_view::npos) {
      parts.push_back(trim(rest));
      break;
    }
    parts.push_back(trim(rest.substr(0, plus)));
    // For "Ctrl++" the first round stores "Ctrl" and leaves "+", which the check at the top of the
    // loop then takes as the key.
    rest.remove_prefix(plus + 1);
    if (rest.empty()) parts.push_back("");
  }
  if (parts.empty()) return core::Err("empty shortcut");
  // Stops before the last part, which is the key. A modifier given twice just sets its flag again.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = upper(parts[i]);
    if (m == "CTRL" || m == "CONTROL" || m == "COMMANDORCONTROL" || m == "CMDORCTRL" || m == "CMDORCONTROL" ||
        m == "COMMANDORCTRL")
      a.ctrl = true;
    else if (m == "ALT" || m == "OPTION")
      a.alt = true;
    else if (m == "SHIFT")
      a.shift = true;
    else if (m == "SUPER" || m == "META" || m == "CMD" || m == "COMMAND")
      a.super = true;
    else
      return core::Err("unknown modifier \"" + parts[i] + "\" in shortcut \"" + std::string(text) + "\"");
  }
  // The bare sign is mapped here because canonical_key knows the key only by name.
  a.key = parts.back() == "+" ? "Plus" : canonical_key(parts.back());
  if (a.key.empty()) return core::Err("unknown key in shortcut \"" + std::string(text) + "\"");
  return a;
}

}  // namespace host
