/*
 * Words the refusal of a bad argument and reads path arguments.
 */
#include "shell/command_binding.h"

namespace shell {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

core::Result<PathText> PathText::read_json(const Json& v) {
  auto s = core::json::read<std::string>(v);
  if (!s) return core::Err(s.error());
  if (s->find('\0') != std::string::npos)
    return core::Err(core::json::invalid_value(v, "a path without NUL characters"));
  return PathText{std::move(*s)};
}

}  // namespace shell
