#include <algorithm>
#include <cstdio>
#include <system_error>

#include "context/app_context.h"
#include "core/files.h"
#include "core/text.h"
#include "ondara_atualiza/atualizacao.h"
#include "core/executable_location.h"

namespace ondara_atualiza {

namespace fs = std::filesystem;

void delete_old_installers(const fs::path& folder, const std::string& product_name) {
  std::string prefix = product_name;
  prefix.erase(std::remove(prefix.begin(), prefix.end(), ' '), prefix.end());
  prefix += "-";
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;  // missing or unreadable: nothing to clean
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = core::sanitize_utf8(core::path_utf8(it->path().filename()));
    std::error_code rm;
    // The folder an earlier installation wrote its installer into, with all it holds.
    if (name.rfind(kFreshFolderPrefix, 0) == 0 && it->is_directory(rm) && !it->is_symlink(rm)) {
      fs::remove_all(it->path(), rm);
      continue;
    }
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // A folder, a file in use or one we may not delete stays for a later start.
    if (it->is_regular_file(rm) || it->is_symlink(rm)) fs::remove(it->path(), rm);
  }
}

std::optional<std::string> take_failure_note(const fs::path& folder) {
  const fs::path file = folder / kFailureNoteName;
  auto bytes = core::read_file(file, 64 * 1024);
  if (!bytes) return std::nullopt;
  core::remove_quietly(file);
  std::string text;
  if (bytes->size() >= 2 && uint8_t((*bytes)[0]) == 0xFF && uint8_t((*bytes)[1]) == 0xFE) {
    std::u16string u;
    for (size_t i = 2; i + 1 < bytes->size(); i += 2)
      u.push_back(char16_t(uint8_t((*bytes)[i]) | (uint8_t((*bytes)[i + 1]) << 8)));
    text = core::utf16_to_utf8(u);
  } else {
    text = core::sanitize_utf8(*bytes);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

void setup_updater(host::App& app, std::shared_ptr<host::Menu> menu, BeforeInstall before_install) {
  // Only a folder of our own is cleaned: what another user planted is left alone.
  if (auto folder = existing_installer_folder()) delete_old_installers(*folder, context::kProductName);
  auto& a = app.state<Atualizacao>();
  // A failed update left its reason beside the program: it goes to the tray's tooltip.
  if (auto exe = core::running_executable(); exe && exe->has_parent_path()) {
    if (auto note = take_failure_note(exe->parent_path())) {
      std::fprintf(stderr, "[atualizacao] instalador: %s\n", note->c_str());
      if (host::Tray* tray = app.tray("main-tray"))
        tray->set_tooltip(std::string(context::kProductName) + " · a atualização não foi instalada");
      if (auto g = a.falha_anterior.lock()) **g = *note;
    }
  }
  {
    auto m = a.menu_bandeja.lock();
    **m = std::move(menu);
  }
  {
    auto r = a.antes_de_instalar.lock();
    **r = std::move(before_install);
  }
}

bool started_in_tray(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--bandeja") != args.end();
}

bool started_in_tray() { return started_in_tray(process_arguments()); }

}  // namespace ondara_atualiza
