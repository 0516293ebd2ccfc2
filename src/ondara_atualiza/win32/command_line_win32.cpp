// The command line as Windows splits it (CommandLineToArgvW), converted to UTF-8.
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

}  // namespace ondara_atualiza
