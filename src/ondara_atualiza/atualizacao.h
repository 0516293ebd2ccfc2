// The updater: its managed state, the check that finds, downloads and offers an update,
// the busy report of the main page, the installation and the start-up step.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/poison.h"
#include "core/result.h"
#include "host/app.h"
#include "host/tray.h"

namespace ondara_atualiza {

// A downloaded, verified update waiting to be installed (memory only). The bytes are
// shared, never copied: an installation reads them while they stay stored.
struct AtualizacaoBaixada {
  std::string versao;
  std::string notas;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

using BeforeInstall = std::function<void(host::App&)>;

struct Atualizacao {
  core::Poisonable<std::optional<AtualizacaoBaixada>> baixada;
  core::Poisonable<std::optional<std::shared_ptr<host::Menu>>> menu_bandeja;
  core::Poisonable<std::optional<std::string>> item_bandeja;  // id of the tray's update item
  core::Poisonable<std::optional<BeforeInstall>> antes_de_instalar;
  std::atomic<bool> procurando{false};
  std::atomic<bool> ocupado{false};
  // An installation is under way; one that started its installer keeps it while the
  // program ends.
  std::atomic<bool> instalando{false};
  // What the last installer said when it could not replace the files; shown in the tray.
  core::Poisonable<std::optional<std::string>> falha_anterior;
};

// {"versao", "notas"}: an update as the pages see it.
core::json::Json atualizacao_info(const std::string& versao, const std::string& notas);

// ---- the check -------------------------------------------------------------------------

inline constexpr const char* kTrayItemId = "ondara-atualizar";

// A build made without a feed or a public key checks nothing: it says so, in words that
// are not those of a network failure.
inline constexpr const char* kNaoConfigurado = "as atualizações não estão configuradas nesta versão";

// Where a check looks and whom it trusts. The program's own come from the context; a
// test brings its key, its server's root and short timeouts.
struct CheckSettings {
  core::json::Json plugin_settings;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
  std::string running_version;
  std::chrono::seconds download_timeout{1200};
  std::chrono::seconds manifest_timeout{30};
  std::chrono::seconds stall_timeout{60};
  std::optional<std::string> trusted_root_pem;
};
CheckSettings settings_from_context();

// `ondara_atz_procurar`: the stored update, or a newer release downloaded, verified,
// stored, offered in the tray and announced; null when there is none or another check
// runs; else one error text.
core::Result<core::json::Json> ondara_atz_procurar(host::App& app, const CheckSettings& settings);
core::Result<core::json::Json> ondara_atz_procurar(host::App& app);

// Counts a download's bytes and sends "ondara-atz-progresso" on each change of the
// whole percent, when the total is known and not zero.
class ProgressReporter {
 public:
  explicit ProgressReporter(host::App& app) : app_(app) {}
  void on_chunk(size_t chunk, std::optional<uint64_t> total);

 private:
  host::App& app_;
  uint64_t received_ = 0;
  uint64_t last_sent_ = UINT64_MAX;
};

// "Atualizar para a {versao}" at the top of the tray menu (or its new text), and the
// tray's tooltip "{product} · atualização pronta".
void show_update_tray_item(host::App& app, const std::string& versao);

// `ondara_atz_ocupado`: the main page's busy state; enables or disables the tray item.
void set_update_busy(host::App& app, bool ocupado);

// ---- the installation -------------------------------------------------------------------

// The installer's parameters: "/P /UPDATE /R /PID={pid}" shown, "/S /UPDATE /R /PID={pid}
// /ARGS --bandeja" silent. The installer replaces the files once the process `pid` (this
// program, which ends after starting it) has ended.
std::string installer_args(bool silencioso, uint32_t pid);

// What an installer that could not replace the program's files leaves beside it: one
// line for the program to show at its next start.
inline constexpr const char* kFailureNoteName = "atualizacao-falhou.txt";
// The line in `folder` (UTF-16 with its byte-order mark, as the installer writes it, or
// UTF-8), taken away as it is read; none when there is none.
std::optional<std::string> take_failure_note(const std::filesystem::path& folder);

// Each installation writes its installer into a new folder "instalacao-{random}" of
// the installer folder.
inline constexpr const char* kFreshFolderPrefix = "instalacao-";

// "{product without blanks}-{versao}-setup.exe"
std::string installer_file_name(const std::string& versao);

// Starts a written installer with its argument text; false with the system's error
// text when it could not be started.
using StartInstaller = std::function<core::Result<void>(const core::fs::path& file, const std::string& args)>;
core::Result<void> start_installer_with_shell(const core::fs::path& file, const std::string& args);

// Writes the stored installer into a fresh folder of ours, checks it, finishes a running
// recording and starts it; on success the program is ending.
core::Result<void> install_update(host::App& app, bool silencioso, const StartInstaller& start = start_installer_with_shell);

// The shell's task for a click on the tray item: a visible installation; a failure goes
// to standard error.
void tray_install_update_task(host::App& app);

// Writes `bytes` into a new file at `path` (never through something already there) and
// reads it back: an error unless the file holds exactly those bytes.
core::Result<void> write_checked(const core::fs::path& path, const std::vector<uint8_t>& bytes);

// ---- start-up ----------------------------------------------------------------------------

// The folder of written installers: "ondara-atualizacao" in the user's temporary folder
// on Windows; on Linux, where that folder is shared, "ondara-atualizacao-{uid}".
core::fs::path installer_folder();
// The installer folder, made when missing (with its parents on Windows, for this user
// alone on Linux); else the system's text of the error, or a refusal of a folder that
// is not ours.
core::Result<core::fs::path> prepare_installer_folder();
// The installer folder when it is there and ours; nothing is made.
std::optional<core::fs::path> existing_installer_folder();

// Deletes the installers that earlier runs left (names beginning with the product name
// without blanks and "-", and the fresh folders the installations made), ignoring every
// error, then keeps the tray menu and the before-install routine in `Atualizacao`.
void setup_updater(host::App& app, std::shared_ptr<host::Menu> menu, BeforeInstall before_install);

// The same cleanup in any folder, for a product name (tests).
void delete_old_installers(const core::fs::path& folder, const std::string& product_name);

// True when a command-line argument, the program's own path included, is exactly
// "--bandeja".
bool started_in_tray();
bool started_in_tray(const std::vector<std::string>& args);

// The process's command-line arguments, its own path first, as UTF-8.
std::vector<std::string> process_arguments();

// An environment variable's value as UTF-8, read as the system keeps it (UTF-16 on
// Windows); none when it is unset or not valid Unicode.
std::optional<std::string> environment_text(const char* name);

}  // namespace ondara_atualiza
