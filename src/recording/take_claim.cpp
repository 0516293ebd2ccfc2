/*
 * Keeps one table per process of the takes being recorded or read, and backs a recording with a
 * claim file that other running copies can check. A take enters the table through claim_take or a
 * TakeInUse, and leaves it when release_take_claim or the last reader finds nothing else using it.
 * take_in_use asks the table first and the claim file second, and the sweep passes over claims
 * whose take is in the table.
 */
#include "recording/take_claim.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "recording/recovery.h"
#include "recording/take_files.h"

namespace recording {

namespace fs = std::filesystem;

namespace {

struct Claimed {
  std::unique_ptr<HeldClaim> held;  // none where the folder would not take the file
  bool recording = false;
  int readers = 0;
};

std::mutex g_mu;  // guards g_takes
std::map<std::string, Claimed> g_takes;

// Lexical only: "/v/./a.mp4" and "/v/a.mp4" share one key, but links are not resolved.
std::string key_of(const std::string& take) { return core::path_utf8(core::u8path(take).lexically_normal()); }

// Being in the table is what take_in_use and the sweep read as "in use", so an entry with no
// recording and no readers must not stay. Call with g_mu held; `it` may be invalid afterwards.
void forget_if_unused(std::map<std::string, Claimed>::iterator it) {
  if (!it->second.recording && it->second.readers == 0) g_takes.erase(it);
}

}  // namespace

std::string claim_path(const std::string& take) { return take_stem(take) + ".claim"; }

std::optional<std::string> name_too_long_refusal(const std::string& take) {
  // The longest name a take makes beside itself: its mix under way.
  const std::string longest = core::path_utf8(core::u8path(take + ".muxing.mp4").filename());
  // The mix's ending adds 11 units, so a take's own file name fits up to 244.
  if (file_name_units(longest) > kMaxFileNameUnits) return std::string(kNameTooLongText);
  return std::nullopt;
}

core::Result<void> claim_take(const std::string& take) {
  if (auto why = name_too_long_refusal(take)) return core::Err(*why);
  const std::string key = key_of(take);
  std::lock_guard<std::mutex> l(g_mu);
  auto [it, fresh] = g_takes.try_emplace(key);
  if (it->second.recording) return core::Err("Já existe uma gravação em andamento com esse nome: " + take + ".");
  ClaimAttempt a = hold_claim_file(claim_path(take));
  if (a.failure == ClaimFailure::held || a.failure == ClaimFailure::name_too_long) {
    // Only an entry this call made is dropped; an older one still counts its readers.
    if (fresh) g_takes.erase(it);
    if (a.failure == ClaimFailure::name_too_long) return core::Err(std::string(kNameTooLongText));
    return core::Err("Outra cópia do OndaraRec já está gravando com esse nome (" + take +
                     "); escolha outro nome ou espere ela terminar.");
  }
  // After any other failure `held` is null, yet the claim still stands within this process.
  it->second.held = std::move(a.held);
  it->second.recording = true;
  return {};
}

void release_take_claim(const std::string& take) {
  std::lock_guard<std::mutex> l(g_mu);
  auto it = g_takes.find(key_of(take));
  if (it == g_takes.end() || !it->second.recording) return;
  it->second.held.reset();
  it->second.recording = false;
  forget_if_unused(it);
}

TakeInUse::TakeInUse(std::string take) : key_(key_of(take)) {
  std::lock_guard<std::mutex> l(g_mu);
  g_takes[key_].readers += 1;
}

TakeInUse::~TakeInUse() {
  std::lock_guard<std::mutex> l(g_mu);
  auto it = g_takes.find(key_);
  if (it == g_takes.end()) return;
  it->second.readers -= 1;
  forget_if_unused(it);
}

bool take_in_use(const std::string& take) {
  {
    std::lock_guard<std::mutex> l(g_mu);
    if (g_takes.count(key_of(take))) return true;
  }
  return claim_file_held(claim_path(take));
}

std::string owning_take(const std::string& file) {
  const fs::path p = core::u8path(file);
  const std::string name = core::path_utf8(p.filename());
  if (auto seg = parse_segment_name(name)) return core::path_utf8(p.parent_path() / core::u8path(seg->video_name));
  constexpr std::string_view kMixing = ".muxing.mp4";
  // Strictly longer, so a bare ".muxing.mp4" comes back unchanged; "a.mp4.muxing.mp4" loses 11
  // characters and gives "a.mp4".
  if (name.size() > kMixing.size() && name.compare(name.size() - kMixing.size(), kMixing.size(), kMixing) == 0)
    return file.substr(0, file.size() - kMixing.size());
  return file;
}

void sweep_stale_claims(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(core::u8path(folder), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    if (it->path().extension() != ".claim" || !it->is_regular_file(e) || e || it->is_symlink(e)) continue;
    const std::string path = core::path_utf8(it->path());
    {
      // Ours, held: never swept.
      std::lock_guard<std::mutex> l(g_mu);
      // Cuts the six characters of ".claim": "/v/a.claim" is looked up as "/v/a.mp4".
      const std::string take = path.substr(0, path.size() - 6) + ".mp4";
      if (g_takes.count(key_of(take))) continue;
    }
    remove_claim_file_if_free(path);
  }
}

}  // namespace recording
