#include <cstdio>
#include <random>

#include "context/app_context.h"
#include "core/busy.h"
#include "core/os_error.h"
#include "core/process_id.h"
#include "ondara_atualiza/atualizacao.h"
#include "update/update.h"

namespace ondara_atualiza {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBusyText = "ocupado: termine o que está em andamento";

// Clears `instalando` on every way out of a failed installation.
struct InstallSlot {
  std::atomic<bool>& flag;
  bool keep = false;
  ~InstallSlot() {
    if (!keep) flag.store(false);
  }
};

// A folder nobody else made: a new random name, created by us alone.
core::Result<fs::path> make_fresh_folder(const fs::path& parent) {
  std::random_device rd;
  for (int attempt = 0; attempt < 8; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%08x", kFreshFolderPrefix, unsigned(rd()), unsigned(rd()));
    fs::path dir = parent / name;
    auto made = core::create_folder_exclusive(dir);
    if (made.ok) return dir;
    if (!core::is_already_exists(made.error.code)) return core::Err(made.error.text);
  }
  return core::Err("não consegui criar uma pasta nova para o instalador");
}

}  // namespace

std::string installer_args(bool silencioso, uint32_t pid) {
  const std::string wait = " /PID=" + std::to_string(pid);
  return silencioso ? "/S /UPDATE /R" + wait + " /ARGS --bandeja" : "/P /UPDATE /R" + wait;
}

std::string installer_file_name(const std::string& versao) {
  std::string prefix = context::kProductName;
  std::erase(prefix, ' ');
  return prefix + "-" + versao + "-setup.exe";
}

core::Result<void> write_checked(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto created = core::create_exclusive(path, data);
  if (!created.ok) return core::Err(created.error.text);
  // What is started must be what was verified, byte for byte.
  // Read back up to its own length: an installer with ffmpeg inside is larger than the
  // bound of an ordinary read.
  auto back = core::read_file(path, bytes.size());
  if (!back) return core::Err(back.error());
  if (*back != data) return core::Err("o instalador gravado não confere com o baixado");
  return {};
}

core::Result<void> install_update(host::App& app, bool silencioso, const StartInstaller& start) {
  auto& a = app.state<Atualizacao>();
  // The page's report, and what runs natively whatever the page said.
  if (a.ocupado.load() || core::program_busy()) return core::Err(kBusyText);
  if (a.instalando.exchange(true)) return core::Err("uma instalação já está em andamento");
  InstallSlot slot{a.instalando};

  std::string versao;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  {
    auto stored = a.baixada.lock();
    if (!**stored) return core::Err("nenhuma atualização baixada");
    versao = (**stored)->versao;
    bytes = (**stored)->bytes;
  }
  // The version names a file: nothing but what a version may hold.
  if (!update::semver_characters_only(versao)) return core::Err("a versão baixada não serve de nome de arquivo");
  auto parent = prepare_installer_folder();
  if (!parent) return core::Err(parent.error());

  BeforeInstall before;
  {
    auto r = a.antes_de_instalar.lock();
    if (**r) before = ***r;
  }
  if (before) before(app);

  // Written only now, after the finish, into a folder of its own, and checked there.
  auto dir = make_fresh_folder(*parent);
  if (!dir) return core::Err(dir.error());
  const fs::path file = *dir / core::u8path(installer_file_name(versao));
  if (auto ok = write_checked(file, *bytes); !ok) return ok;

  auto started = start(file, installer_args(silencioso, core::current_process_id()));
  if (!started) return core::Err("não consegui abrir o instalador (" + started.error() + ")");
  slot.keep = true;
  app.exit(0);
  return {};
}

void tray_install_update_task(host::App& app) {
  auto r = install_update(app, false);
  if (!r) std::fprintf(stderr, "[atualizacao] bandeja: %s\n", r.error().c_str());
}

}  // namespace ondara_atualiza
