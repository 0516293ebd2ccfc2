// The command line as Windows splits it (CommandLineToArgvW) and the environment as it
// keeps it (UTF-16), converted to UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "core/win32/wide.h"
#include "ondara_atualiza/atualizacao.h"

namespace ondara_atualiza {

namespace {
struct LocalFreeDeleter {
  void operator()(LPWSTR* p) const { LocalFree(p); }
};
}  // namespace

std::vector<std::string> process_arguments() {
  int argc = 0;
  std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 0; i < argc; ++i) args.push_back(core::win32::from_wide(argv.get()[i]));
  return args;
}

std::optional<std::string> environment_text(const char* name) {
  const std::wstring key = core::win32::to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), DWORD(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // the size it needs, its terminator included
  }
  std::string text = core::win32::from_wide(value);
  // An unpaired surrogate does not come back the same: not Unicode.
  if (core::win32::to_wide(text) != value) return std::nullopt;
  return text;
}

}  // namespace ondara_atualiza
