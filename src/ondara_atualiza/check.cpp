/*
 * Takes an update from the feed to a stored download, then announces it in the tray and by an
 * event. A download already in `baixada` answers a call without asking the feed, and `procurando`
 * turns away a call made while a check is under way. The two tray functions share `item_bandeja`,
 * `menu_bandeja` and `ocupado`; both lock the item before the menu, and code that needs both locks
 * must keep that order or risk a deadlock.
 */
#include <limits>

#include "context/app_context.h"
#include "ondara_atualiza/atualizacao.h"
#include "update/update.h"

namespace ondara_atualiza {

using core::json::Json;

namespace {

// Clears `procurando` on every way out of a check that set it.
struct CheckFlag {
  std::atomic<bool>& flag;
  ~CheckFlag() { flag.store(false); }
};

// The tray's menu, once the tray is made; read under its own lock only.
std::shared_ptr<host::Menu> tray_menu(Atualizacao& a) {
  auto m = a.menu_bandeja.lock();
  // Null until setup_updater has stored a menu, so callers test it. The returned shared_ptr keeps
  // the menu alive after the lock is gone.
  return (**m).value_or(nullptr);
}

// A feed and a key to verify what it offers; ONDARA_ATZ_URL may replace the feed, never
// the key.
bool update_configured(const Json& plugin_settings) {
  auto u = plugin_settings.find("updater");
  if (u == plugin_settings.end() || !u->is_object()) return false;
  auto key = u->find("pubkey");
  if (key == u->end() || !key->is_string()) return false;
  const std::string& k = key->get_ref<const std::string&>();
  // A key of blanks alone counts as no key.
  if (k.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  auto e = u->find("endpoints");
  return e != u->end() && e->is_array() && !e->empty();
}

}  // namespace

Json atualizacao_info(const std::string& versao, const std::string& notas) {
  Json j = Json::object();
  j["versao"] = versao;
  j["notas"] = notas;
  return j;
}

CheckSettings settings_from_context() {
  CheckSettings s;
  s.plugin_settings = context::plugin_settings();
  s.running_version = context::kVersion;
  return s;
}

void ProgressReporter::on_chunk(size_t chunk, std::optional<uint64_t> total) {
  received_ += chunk;
  if (!total || *total == 0) return;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Saturates instead of wrapping when the product would not fit 64 bits. With 1000 of 3000 bytes,
  // 100000 / 3000 gives 33; at 1010 bytes it is still 33, so nothing is sent again.
  const uint64_t scaled = received_ > kMax / 100 ? kMax : received_ * 100;
  const uint64_t percent = std::min<uint64_t>(scaled / *total, 100);
  if (percent == last_sent_) return;
  last_sent_ = percent;
  app_.emit("ondara-atz-progresso", Json(percent));
}

core::Result<Json> ondara_atz_procurar(host::App& app, const CheckSettings& settings) {
  auto& a = app.state<Atualizacao>();
  {
    auto stored = a.baixada.lock();
    if (auto& b = **stored) return atualizacao_info(b->versao, b->notas);
  }
  if (a.procurando.exchange(true)) return Json(nullptr);
  // Made only after the exchange has won: a guard set up earlier would clear the flag of the check
  // that is still running.
  CheckFlag flag{a.procurando};

  auto builder = update::Builder::from_settings(settings.plugin_settings, settings.running_version);
  builder.installer_name(installer_file_name)
      .timeout(settings.download_timeout)
      .manifest_timeout(settings.manifest_timeout)
      .stall_timeout(settings.stall_timeout);
  if (settings.trusted_root_pem) builder.extra_root_pem(*settings.trusted_root_pem);
  if (auto address = environment_text("ONDARA_ATZ_URL")) {
    auto url = update::parse_url(*address);
    // A malformed address ends the check; it does not fall back to the configured feed.
    if (!url) return core::Err("ONDARA_ATZ_URL: " + url.error());
    builder.endpoints({*url});
  }
  if (!update_configured(settings.plugin_settings)) return core::Err(kNaoConfigurado);
  auto updater = builder.build();
  if (!updater) return core::Err(updater.error());
  auto release = updater->check();
  if (!release) return core::Err(release.error());
  // No newer release gives the same null as a check already under way, so the caller cannot tell
  // the two apart.
  if (!*release) return Json(nullptr);
  // The version names the installer's file later: nothing but what a version may hold.
  if (!update::semver_characters_only((*release)->version))
    return core::Err("the update's version `" + (*release)->version + "` is not a version");

  ProgressReporter progress(app);
  auto bytes = (*release)->download([&](size_t chunk, std::optional<uint64_t> total) { progress.on_chunk(chunk, total); },
                                    [] {});
  if (!bytes) return core::Err(bytes.error());

  AtualizacaoBaixada nova{(*release)->version, (*release)->notes.value_or(""),
                          std::make_shared<const std::vector<uint8_t>>(std::move(*bytes))};
  // Stored while `procurando` still holds, so that no second check can slip in between
  // and download and announce the same update again.
  {
    auto stored = a.baixada.lock();
    **stored = nova;
  }
  // Cleared before the announcement, so a handler of the event below does not find this check
  // still marked as running.
  a.procurando.store(false);
  show_update_tray_item(app, nova.versao);
  Json info = atualizacao_info(nova.versao, nova.notas);
  app.emit("ondara-atz-pronta", info);
  return info;
}

core::Result<Json> ondara_atz_procurar(host::App& app) { return ondara_atz_procurar(app, settings_from_context()); }

void show_update_tray_item(host::App& app, const std::string& versao) {
  auto& a = app.state<Atualizacao>();
  const std::string text = "Atualizar para a " + versao;
  {
    auto item = a.item_bandeja.lock();
    const std::shared_ptr<host::Menu> menu = tray_menu(a);
    if (**item) {
      // A later version only renames the existing item; inserting again would leave two.
      if (menu) menu->set_text(***item, text);
      return;
    }
    // The item stays unset here, so a later call can still insert it.
    if (!menu) return;
    menu->insert(0, host::MenuItem::item(kTrayItemId, text, !a.ocupado.load()));
    menu->insert(1, host::MenuItem::separator_item());
    **item = std::string(kTrayItemId);
  }
  if (host::Tray* tray = app.tray("main-tray")) tray->set_tooltip(std::string(context::kProductName) + " · atualização pronta");
}

void set_update_busy(host::App& app, bool ocupado) {
  auto& a = app.state<Atualizacao>();
  // Set before the item's lock is taken: an item being inserted meanwhile either reads the new
  // value or is found and updated below.
  a.ocupado.exchange(ocupado);
  auto item = a.item_bandeja.lock();
  if (!**item) return;
  if (const auto menu = tray_menu(a)) menu->set_enabled(***item, !ocupado);
}

}  // namespace ondara_atualiza
