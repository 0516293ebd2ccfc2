// minisign's key and signature files, checked with libsodium's Ed25519 and BLAKE2b.
#include <sodium.h>

#include <cstring>
#include <mutex>

#include "core/base64.h"
#include "update/update.h"

namespace update {

namespace {

// The space at the end belongs to the prefix: the signed text starts right after it.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Lines of a text file, a carriage return before the line feed allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into the text, which must outlive them. A final line feed adds no empty
  // line: "a\r\nb\n" gives "a" and "b", while an empty line in the middle is kept.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The settings hold a whole minisign file in Base64, so this undoes the outer layer; the key and
// signature lines inside are Base64 again.
std::optional<std::string> decoded_text(std::string_view base64) {
  auto bytes = core::base64_decode(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool sodium_ready() {
  // sodium_init answers 1 when the library was already started, so only a negative result is a
  // failure. The static runs it once, even with several threads.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

core::Result<PublicKey> parse_public_key_setting(std::string_view base64_file) {
  auto file = decoded_text(base64_file);
  if (!file) return core::Err("the update public key is not valid Base64");
  auto lines = lines_of(*file);
  if (lines.size() < 2) return core::Err("the update public key is not a minisign public key");
  auto raw = core::base64_decode(lines[1]);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2
  // and 10 below. Checking the size first keeps the copies inside the buffer.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return core::Err("the update public key is not a minisign Ed25519 public key");
  PublicKey k;
  std::memcpy(k.key_id, raw->data() + 2, 8);
  std::memcpy(k.key, raw->data() + 10, 32);
  return k;
}

core::Result<Signature> parse_signature_setting(std::string_view base64_file) {
  auto file = decoded_text(base64_file);
  if (!file) return core::Err("the release's signature is not valid Base64");
  auto lines = lines_of(*file);
  // The four lines are a comment, the signature, the trusted comment and the signature over both.
  // A line shorter than the prefix simply compares unequal.
  if (lines.size() < 4 || lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
    return core::Err("the release's signature is not a minisign signature");
  auto raw = core::base64_decode(lines[1]);
  auto global = core::base64_decode(lines[3]);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the last line
  // is a bare 64-byte signature.
  if (!raw || raw->size() != 74 || !global || global->size() != 64)
    return core::Err("the release's signature is not a minisign signature");
  Signature s;
  // The case of the second letter decides what was signed: "ED" means the file's BLAKE2b digest,
  // "Ed" the file's bytes themselves. verify() branches on it.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    s.prehashed = true;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    s.prehashed = false;
  } else {
    return core::Err("the release's signature uses an unknown algorithm");
  }
  std::memcpy(s.key_id, raw->data() + 2, 8);
  std::memcpy(s.sig, raw->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(s.global_sig, global->data(), 64);
  return s;
}

core::Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data) {
  if (!sodium_ready()) return core::Err("the signature check could not start");
  // The id only tells keys apart and gives a clearer message; the proof is in the signature checks
  // that follow.
  if (std::memcmp(key.key_id, sig.key_id, 8) != 0)
    return core::Err("the release was signed with another key than the update public key");
  int bad;
  if (sig.prehashed) {
    // The digest must have the full 64 bytes, the length minisign signs; a shorter one would never
    // verify.
    uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sig.sig, digest, sizeof digest, key.key);
  } else {
    bad = crypto_sign_verify_detached(sig.sig, data.data(), data.size(), key.key);
  }
  if (bad) return core::Err("the signature of the downloaded update does not verify");
  // The trusted comment is signed together with the file's signature.
  std::vector<uint8_t> global(sig.sig, sig.sig + 64);
  // The signed bytes are the 64 of the file's signature followed by the comment without its
  // prefix, so a comment taken from another release fails here.
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_sig, global.data(), global.size(), key.key))
    return core::Err("the trusted comment of the update's signature does not verify");
  return {};
}

// Call it after verify(), which proves the comment. Fields are separated by tabs: in
// "timestamp:1\tfile:a\tversion:2" the first is passed over and the other two must equal the
// arguments. Either name alone is enough, but each one present must match, repeated ones too.
core::Result<void> check_trusted_names(const Signature& sig, std::string_view file_name, std::string_view version) {
  std::string_view rest = sig.trusted_comment;
  bool named = false;
  while (!rest.empty()) {
    size_t tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    if (field.substr(0, 5) == "file:") {
      if (field.substr(5) != file_name)
        return core::Err("the update's signature is for another file (" + std::string(field.substr(5)) + ")");
      named = true;
    }
    if (field.substr(0, 8) == "version:") {
      if (field.substr(8) != version)
        return core::Err("the update's signature is for another version (" + std::string(field.substr(8)) + ")");
      named = true;
    }
    // No further tab means this was the last field, already taken whole by the substr above.
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  // A signature that names nothing would vouch for any installer under any version.
  if (!named) return core::Err("the update's signature names neither its file nor its version");
  return {};
}

}  // namespace update
