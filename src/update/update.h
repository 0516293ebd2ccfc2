// The application-update facility: the release manifest of an HTTPS feed, the running
// version against the offered one, a streamed download of the installer and its
// minisign signature checked against the compiled-in public key. One interface; the
// HTTPS transport has a back end per platform (libcurl, WinHTTP).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace update {

// ---- addresses -------------------------------------------------------------------------

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; brackets kept off an IPv6 literal
  uint16_t port = 0;   // the scheme's default when none was given
  std::string path;    // with its query, "/" at least
  std::string text() const;
};

// Parses an absolute address; the error is the parser's message ("relative URL without
// a base", "empty host", "invalid port number", ...).
core::Result<Url> parse_url(std::string_view text);

// ---- versions --------------------------------------------------------------------------

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;
};
core::Result<SemVer> parse_semver(std::string_view text);
// <0, 0, >0; build metadata does not count.
int compare(const SemVer& a, const SemVer& b);
// Only what a version may hold: digits, letters, '.', '-', '+'.
bool semver_characters_only(std::string_view text);

// ---- signatures ------------------------------------------------------------------------

struct PublicKey {
  uint8_t key_id[8];
  uint8_t key[32];
};
// The setting: Base64 of a minisign public-key file (comment line, key line).
core::Result<PublicKey> parse_public_key_setting(std::string_view base64_file);

struct Signature {
  bool prehashed = false;  // "ED": BLAKE2b-512 of the file is signed; "Ed": the file itself
  uint8_t key_id[8];
  uint8_t sig[64];
  std::string trusted_comment;
  uint8_t global_sig[64];
};
// The manifest's "signature": Base64 of a minisign signature file (four lines).
core::Result<Signature> parse_signature_setting(std::string_view base64_file);

// Verifies `data` and the trusted comment against `key`.
core::Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data);

// The trusted comment names what was signed ("file:NAME", "version:V", separated by
// tabs). At least one must be there and each that is must match the release announced,
// so an old signed installer cannot pass as a newer one.
core::Result<void> check_trusted_names(const Signature& sig, std::string_view file_name, std::string_view version);

// ---- HTTPS -----------------------------------------------------------------------------

struct HttpsOptions {
  std::chrono::seconds timeout{30};       // the whole request
  std::chrono::seconds stall_timeout{30};  // no byte at all for this long
  // A root trusted in place of the system's store (a test's own server).
  std::optional<std::string> extra_root_pem;
};

// Called once a 2xx status and the headers are in; an error ends the request with it.
struct HttpsHead {
  int status = 0;
  std::optional<uint64_t> content_length;
};
using OnHead = std::function<core::Result<void>(const HttpsHead&)>;
// Called per received chunk; an error ends the request with that text.
using OnData = std::function<core::Result<void>(std::span<const uint8_t>)>;

// GET over HTTPS (the back end refuses any other scheme). Success means a 2xx status and
// the whole body delivered.
core::Result<void> https_get(const Url& url, const HttpsOptions& opts, const OnHead& on_head, const OnData& on_data);

// ---- the facility ------------------------------------------------------------------------

// The largest installer the facility holds in memory.
inline constexpr uint64_t kMaxDownloadBytes = 512ull * 1024 * 1024;

// The platform whose entry of "platforms" a release is taken from, and the installer
// kind the executable is marked with ("nsis"; empty when it carries no mark).
std::string target_platform();
std::string installer_kind();

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string pub_date;
  std::string url;
  std::string signature;
  // The installer's file name for this version, which its signature must name; the
  // address may call the file anything.
  std::string file_name;

  // Streams the installer (on_chunk gets each chunk's length and the declared total),
  // verifies it and returns its bytes.
  using OnChunk = std::function<void(size_t chunk, std::optional<uint64_t> total)>;
  core::Result<std::vector<uint8_t>> download(const OnChunk& on_chunk, const std::function<void()>& on_done) const;

  // Set by the updater that found it.
  PublicKey key{};
  HttpsOptions https;
};

// Reads a manifest and picks the platform's entry ("{target}-{kind}" first, then
// "{target}").
core::Result<Release> parse_manifest(std::string_view text, const std::string& target, const std::string& kind);

class Updater;

class Builder {
 public:
  // From the "updater" plugin settings: {"endpoints": [...], "pubkey": "..."}.
  static Builder from_settings(const core::json::Json& plugin_settings, std::string current_version);

  Builder& endpoints(std::vector<Url> urls);
  Builder& timeout(std::chrono::seconds t);           // the installer download
  Builder& manifest_timeout(std::chrono::seconds t);  // the manifest request
  Builder& stall_timeout(std::chrono::seconds t);
  Builder& extra_root_pem(std::string pem);
  Builder& pubkey(std::string base64_file);
  // The installer's file name for a version, as the release signs it.
  Builder& installer_name(std::function<std::string(const std::string& version)> name_of);

  core::Result<Updater> build() const;

 private:
  std::vector<std::string> endpoints_;
  std::vector<Url> parsed_;
  bool use_parsed_ = false;
  std::string pubkey_;
  std::string current_;
  std::function<std::string(const std::string&)> installer_name_;
  HttpsOptions download_{std::chrono::seconds(1200), std::chrono::seconds(60), std::nullopt};
  HttpsOptions manifest_{std::chrono::seconds(30), std::chrono::seconds(30), std::nullopt};
};

class Updater {
 public:
  // None when the feed offers nothing newer than the running version.
  core::Result<std::optional<Release>> check() const;

 private:
  friend class Builder;
  std::vector<Url> endpoints_;
  PublicKey key_{};
  SemVer current_;
  std::function<std::string(const std::string&)> installer_name_;
  HttpsOptions download_, manifest_;
};

}  // namespace update
