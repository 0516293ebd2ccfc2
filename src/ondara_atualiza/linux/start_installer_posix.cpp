// The Linux build has no shell to hand an installer to: it runs the file itself, the
// argument text split at its blanks, as a program that outlives us.
#include <sys/stat.h>

#include <sstream>

#include "core/os_error.h"
#include "core/process.h"
#include "ondara_atualiza/atualizacao.h"

namespace ondara_atualiza {

core::Result<void> start_installer_with_shell(const core::fs::path& file, const std::string& args) {
  if (::chmod(file.c_str(), 0700) != 0) return core::Err(core::os_error_text(core::last_os_error()));
  core::SpawnOptions opts;
  opts.program = file;
  std::istringstream words(args);
  for (std::string w; words >> w;) opts.args.push_back(w);
  opts.end_with_program = false;
  auto child = core::spawn(opts);
  if (!child) return core::Err(child.error());
  return {};
}

}  // namespace ondara_atualiza
