// A minisign key pair made at run time, and signatures in minisign's file formats, so
// that the updater's tests never carry a secret key.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace testsupport {

class TestSigner {
 public:
  TestSigner();  // a fresh key pair with a random key id

  // The update setting: Base64 of the public-key file.
  std::string public_key_setting() const;
  // Base64 of a signature file for `data`; prehashed ("ED") unless `legacy` ("Ed").
  std::string sign(std::span<const uint8_t> data, const std::string& trusted_comment, bool legacy = false) const;
  std::string sign(const std::string& data, const std::string& trusted_comment, bool legacy = false) const;

  std::array<uint8_t, 8> key_id;

 private:
  std::array<uint8_t, 32> pk_;
  std::array<uint8_t, 64> sk_;
};

}  // namespace testsupport
