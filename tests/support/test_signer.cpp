/*
 * Builds minisign-format texts from an Ed25519 key pair made with libsodium. The constructor fills
 * the keys and the key id; the public-key text and both signature forms then carry that id and
 * come back as Base64 of the whole file text. The string overload of sign only forwards its bytes
 * to the span one.
 */
#include "support/test_signer.h"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "core/base64.h"

namespace testsupport {

namespace {
std::string b64(const std::vector<uint8_t>& v) { return core::base64_encode(std::span<const uint8_t>(v)); }
}  // namespace

TestSigner::TestSigner() {
  // sodium_init gives 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_sign_keypair(pk_.data(), sk_.data());
  randombytes_buf(key_id.data(), key_id.size());
}

std::string TestSigner::public_key_setting() const {
  std::vector<uint8_t> raw = {'E', 'd'};
  raw.insert(raw.end(), key_id.begin(), key_id.end());
  raw.insert(raw.end(), pk_.begin(), pk_.end());
  // The key id in the comment as minisign prints it: a little-endian number in hex.
  char id[17];
  // Runs from key_id[7] down to key_id[0]: bytes 01 02 .. 08 print as 0807060504030201. Each
  // pair's NUL is overwritten by the next pair, and the last one lands in id[16].
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key_id[size_t(7 - i)]);
  return core::base64_encode("untrusted comment: minisign public key " + std::string(id) + "\n" + b64(raw) + "\n");
}

std::string TestSigner::sign(std::span<const uint8_t> data, const std::string& trusted_comment, bool legacy) const {
  std::vector<uint8_t> raw = {'E', uint8_t(legacy ? 'd' : 'D')};
  raw.insert(raw.end(), key_id.begin(), key_id.end());
  uint8_t sig[64];
  if (legacy) {
    crypto_sign_detached(sig, nullptr, data.data(), data.size(), sk_.data());
  } else {
    uint8_t digest[64];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk_.data());
  }
  raw.insert(raw.end(), sig, sig + 64);
  // The second signature covers the first one's 64 bytes followed by the trusted comment, which
  // binds that comment to this signature.
  std::vector<uint8_t> global(sig, sig + 64);
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  std::vector<uint8_t> gsig(64);
  crypto_sign_detached(gsig.data(), nullptr, global.data(), global.size(), sk_.data());
  return core::base64_encode("untrusted comment: signature from a test key\n" + b64(raw) + "\ntrusted comment: " +
                             trusted_comment + "\n" + b64(gsig) + "\n");
}

std::string TestSigner::sign(const std::string& data, const std::string& trusted_comment, bool legacy) const {
  return sign(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), trusted_comment,
              legacy);
}

}  // namespace testsupport
