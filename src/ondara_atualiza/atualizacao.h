// The updater's managed state and its start-up step. The update check and the
// installation come with their own work; until then the state stays empty except for
// what start-up stores in it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/poison.h"
#include "host/app.h"
#include "host/tray.h"

namespace ondara_atualiza {

// A downloaded, verified update waiting to be installed (memory only).
struct AtualizacaoBaixada {
  std::string versao;
  std::string notas;
  std::vector<uint8_t> bytes;
};

using BeforeInstall = std::function<void(host::App&)>;

struct Atualizacao {
  core::Poisonable<std::optional<AtualizacaoBaixada>> baixada;
  core::Poisonable<std::optional<std::shared_ptr<host::Menu>>> menu_bandeja;
  core::Poisonable<std::optional<std::string>> item_bandeja;  // id of the tray's update item
  core::Poisonable<std::optional<BeforeInstall>> antes_de_instalar;
  std::atomic<bool> procurando{false};
  std::atomic<bool> ocupado{false};
};

// The folder of written installers, "ondara-atualizacao" in the temporary folder.
core::fs::path installer_folder();

// Deletes the installers that earlier runs left (names beginning with the product name
// without blanks and "-"), ignoring every error, then keeps the tray menu and the
// before-install routine in `Atualizacao`.
void setup_updater(host::App& app, std::shared_ptr<host::Menu> menu, BeforeInstall before_install);

// The same cleanup in any folder, for a product name (tests).
void delete_old_installers(const core::fs::path& folder, const std::string& product_name);

// True when a command-line argument, the program's own path included, is exactly
// "--bandeja".
bool started_in_tray();
bool started_in_tray(const std::vector<std::string>& args);

// The process's command-line arguments, its own path first, as UTF-8.
std::vector<std::string> process_arguments();

}  // namespace ondara_atualiza
