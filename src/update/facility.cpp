/*
 * Finds, checks and downloads an update described by a JSON manifest. The Builder collects
 * addresses, key, running version and time limits, and its build step refuses an incomplete or
 * non-https set before an Updater exists. The Updater asks its addresses in turn, and a newer
 * version comes back as a Release that carries the key and HTTPS options it needs. The Release
 * then downloads the installer into memory and returns the bytes only after their length,
 * signature and signed names have been checked.
 */
#include <algorithm>
#include <limits>

#include "update/update.h"

namespace update {

namespace {

using core::json::Json;

// Bounds what a server can make the check hold in memory; a body of exactly 1,048,576 bytes still
// passes, one byte more is refused.
constexpr uint64_t kMaxManifestBytes = 1024 * 1024;

core::Result<void> https_only(const Url& u) {
  if (u.scheme != "https") return core::Err("the update address must use https: " + u.text());
  return {};
}

core::Result<std::string> text_member(const Json& obj, const char* key, const char* where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string())
    return core::Err(std::string("the update manifest has no text `") + key + "` " + where);
  return it->get<std::string>();
}

}  // namespace

// Version, address and signature are required and their absence is an error; notes and date are
// optional, and one of the wrong type is passed over as if absent.
core::Result<Release> parse_manifest(std::string_view text, const std::string& target, const std::string& kind) {
  auto doc = core::json::parse(text);
  if (!doc) return core::Err("the update manifest is not JSON: " + doc.error());
  if (!doc->is_object()) return core::Err("the update manifest is not a JSON object");
  Release r;
  auto version = text_member(*doc, "version", "at its top");
  if (!version) return core::Err(version.error());
  r.version = *version;
  // One leading "v" is dropped, so "v1.2.3" becomes "1.2.3". The shortened text is what later
  // names the installer and must equal the version in the signed comment.
  if (!r.version.empty() && r.version[0] == 'v') r.version.erase(0, 1);
  if (auto notes = doc->find("notes"); notes != doc->end() && notes->is_string()) r.notes = notes->get<std::string>();
  if (auto date = doc->find("pub_date"); date != doc->end() && date->is_string()) r.pub_date = date->get<std::string>();
  auto platforms = doc->find("platforms");
  if (platforms == doc->end() || !platforms->is_object())
    return core::Err("the update manifest has no `platforms` object");
  auto entry = platforms->end();
  // The entry for this kind of installer wins over the general one. With an empty kind, as on
  // Linux, only "linux-x86_64" is looked up. A specific entry that exists but is not an object is
  // an error, with no fall back to the general one.
  if (!kind.empty()) entry = platforms->find(target + "-" + kind);
  if (entry == platforms->end()) entry = platforms->find(target);
  if (entry == platforms->end() || !entry->is_object())
    return core::Err("the update manifest offers nothing for the platform " + target);
  auto url = text_member(*entry, "url", ("for " + target).c_str());
  if (!url) return core::Err(url.error());
  auto sig = text_member(*entry, "signature", ("for " + target).c_str());
  if (!sig) return core::Err(sig.error());
  r.url = *url;
  r.signature = *sig;
  return r;
}

// Missing or wrongly typed settings are not reported here: they leave the builder's fields as they
// were, and a builder left without any address is refused by build().
Builder Builder::from_settings(const Json& plugin_settings, std::string current_version) {
  Builder b;
  b.current_ = std::move(current_version);
  auto updater = plugin_settings.find("updater");
  if (updater == plugin_settings.end() || !updater->is_object()) return b;
  if (auto e = updater->find("endpoints"); e != updater->end() && e->is_array())
    for (const auto& v : *e)
      if (v.is_string()) b.endpoints_.push_back(v.get<std::string>());
  if (auto k = updater->find("pubkey"); k != updater->end() && k->is_string()) b.pubkey_ = k->get<std::string>();
  return b;
}

// Replaces the addresses from the settings, it does not add to them. The flag is set even for an
// empty list, which build() then refuses instead of going back to the settings.
Builder& Builder::endpoints(std::vector<Url> urls) {
  parsed_ = std::move(urls);
  use_parsed_ = true;
  return *this;
}
// Limits the installer's download only; the manifest request has its own limit below, while the
// stall limit and the extra root apply to both.
Builder& Builder::timeout(std::chrono::seconds t) {
  download_.timeout = t;
  return *this;
}
Builder& Builder::manifest_timeout(std::chrono::seconds t) {
  manifest_.timeout = t;
  return *this;
}
Builder& Builder::stall_timeout(std::chrono::seconds t) {
  download_.stall_timeout = manifest_.stall_timeout = t;
  return *this;
}
Builder& Builder::extra_root_pem(std::string pem) {
  download_.extra_root_pem = manifest_.extra_root_pem = std::move(pem);
  return *this;
}
Builder& Builder::pubkey(std::string base64_file) {
  pubkey_ = std::move(base64_file);
  return *this;
}
Builder& Builder::installer_name(std::function<std::string(const std::string&)> name_of) {
  installer_name_ = std::move(name_of);
  return *this;
}

// Copies out of the builder, which stays usable afterwards. The first problem found is the one
// returned, in the order addresses, key, running version, installer name.
core::Result<Updater> Builder::build() const {
  Updater u;
  if (use_parsed_) {
    u.endpoints_ = parsed_;
  } else {
    for (const auto& e : endpoints_) {
      auto url = parse_url(e);
      if (!url) return core::Err("the update address " + e + " is not a URL: " + url.error());
      u.endpoints_.push_back(std::move(*url));
    }
  }
  if (u.endpoints_.empty()) return core::Err("no update address is configured");
  // Addresses given through endpoints() arrive already parsed and unchecked, so the scheme is
  // tested here for both sources.
  for (const auto& e : u.endpoints_)
    if (auto ok = https_only(e); !ok) return core::Err(ok.error());
  auto key = parse_public_key_setting(pubkey_);
  if (!key) return core::Err(key.error());
  u.key_ = *key;
  auto current = parse_semver(current_);
  if (!current) return core::Err("the running version: " + current.error());
  u.current_ = *current;
  if (!installer_name_) return core::Err("no installer file name is configured for the updates");
  u.installer_name_ = installer_name_;
  u.download_ = download_;
  u.manifest_ = manifest_;
  return u;
}

// An empty optional means there is nothing newer. Only a failed request moves on to the next
// address: once one has answered, a bad manifest or an old version ends the check. When every
// request fails, the last error is returned.
core::Result<std::optional<Release>> Updater::check() const {
  std::string last_error;
  for (const auto& endpoint : endpoints_) {
    std::string body;
    auto got = https_get(
        endpoint, manifest_,
        [](const HttpsHead& h) -> core::Result<void> {
          if (h.content_length && *h.content_length > kMaxManifestBytes) return core::Err("the update manifest is too large");
          return {};
        },
        [&](std::span<const uint8_t> chunk) -> core::Result<void> {
          // The announced length may be absent, so the limit is also kept on the bytes that really
          // arrive.
          if (body.size() + chunk.size() > kMaxManifestBytes) return core::Err("the update manifest is too large");
          body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          return {};
        });
    if (!got) {
      last_error = got.error();
      continue;  // the next address may answer
    }
    auto release = parse_manifest(body, target_platform(), installer_kind());
    if (!release) return core::Err(release.error());
    auto offered = parse_semver(release->version);
    if (!offered) return core::Err("the update manifest's " + offered.error());
    // Equal or older versions are not offered: running 1.4.0, an offered 1.4.0 compares as 0 and
    // stops here, while 1.5.0 goes on. This keeps a manifest from leading to a downgrade.
    if (compare(*offered, current_) <= 0) return std::optional<Release>();
    auto url = parse_url(release->url);
    if (!url) return core::Err("the update's address " + release->url + " is not a URL: " + url.error());
    if (auto ok = https_only(*url); !ok) return core::Err(ok.error());
    release->url = url->text();
    // The name comes from the version and not from the address, because download() compares it
    // with the file name inside the signed comment.
    release->file_name = installer_name_(release->version);
    release->key = key_;
    release->https = download_;
    return std::optional<Release>(std::move(*release));
  }
  return core::Err(last_error);
}

// The signature text and the address are parsed first, so a malformed one fails before any request
// is made. Bytes are returned only when every check below has passed.
core::Result<std::vector<uint8_t>> Release::download(const OnChunk& on_chunk, const std::function<void()>& on_done) const {
  auto sig = parse_signature_setting(signature);
  if (!sig) return core::Err(sig.error());
  auto u = parse_url(url);
  if (!u) return core::Err("the update's address " + url + " is not a URL: " + u.error());
  if (auto ok = https_only(*u); !ok) return core::Err(ok.error());
  std::vector<uint8_t> bytes;
  std::optional<uint64_t> total;
  auto got = https_get(
      *u, https,
      [&](const HttpsHead& h) -> core::Result<void> {
        // Shared with the data callback and the length check after the transfer; it stays empty
        // when the server announces no length, and then only the fixed maximum applies.
        total = h.content_length;
        // Refused before anything of it is held.
        if (total && *total > kMaxDownloadBytes)
          return core::Err("the update is too large (" + std::to_string(*total) + " bytes)");
        if (total) bytes.reserve(size_t(*total));
        return {};
      },
      [&](std::span<const uint8_t> chunk) -> core::Result<void> {
        if (bytes.size() + chunk.size() > kMaxDownloadBytes) return core::Err("the update is too large");
        // With 1000 bytes announced and 900 held, a chunk of 200 would make 1100 and is refused
        // before it is stored.
        if (total && bytes.size() + chunk.size() > *total)
          return core::Err("the update server sent more than it announced");
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        if (on_chunk) on_chunk(chunk.size(), total);
        return {};
      });
  if (!got) return core::Err(got.error());
  if (total && bytes.size() != *total)
    return core::Err("the update download ended after " + std::to_string(bytes.size()) + " of " +
                     std::to_string(*total) + " bytes");
  // Must come before the name check: the comment holding the names proves nothing until its own
  // signature has been verified.
  if (auto ok = verify(key, *sig, bytes); !ok) return core::Err(ok.error());
  if (auto ok = check_trusted_names(*sig, file_name, version); !ok) return core::Err(ok.error());
  // Reached only after the checks, so a caller told of the end never hears it for a refused
  // installer.
  if (on_done) on_done();
  return bytes;
}

}  // namespace update
