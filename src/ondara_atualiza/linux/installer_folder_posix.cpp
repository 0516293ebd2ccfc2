// The installer folder on the Linux stand-in. The temporary folder is shared by every
// user, so the folder carries our user id in its name, is made for us alone and is
// trusted only when it is a real folder (not a link) that we own and nobody else may
// enter; another user who made it first gets it refused, never followed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "ondara_atualiza/atualizacao.h"

namespace ondara_atualiza {

namespace fs = std::filesystem;

namespace {

core::Result<void> check_ours(const fs::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return core::Err(core::os_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return core::Err("a pasta dos instaladores " + core::path_utf8(dir) + " não é só deste usuário");
  return {};
}

}  // namespace

fs::path installer_folder() {
  return core::temp_dir() / ("ondara-atualizacao-" + std::to_string(::geteuid()));
}

core::Result<fs::path> prepare_installer_folder() {
  const fs::path dir = installer_folder();
  if (auto made = core::create_folder_exclusive(dir); !made.ok && !core::is_already_exists(made.error.code))
    return core::Err(made.error.text);
  if (auto ok = check_ours(dir); !ok) return core::Err(ok.error());
  return dir;
}

std::optional<fs::path> existing_installer_folder() {
  const fs::path dir = installer_folder();
  if (!check_ours(dir)) return std::nullopt;
  return dir;
}

}  // namespace ondara_atualiza
