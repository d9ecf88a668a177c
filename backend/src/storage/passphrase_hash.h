// A passphrase kept only as a salted digest, so that the process never holds the
// vault's key in clear longer than one command needs it.
//
// Thread rule: immutable after construction; safe to share.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace quillory::storage {

class PassphraseHash {
 public:
  // A fresh random salt and the keyed BLAKE2b digest of `passphrase` under it.
  static PassphraseHash of(std::string_view passphrase);

  // Constant-time comparison of `candidate`'s digest with the kept one.
  bool matches(std::string_view candidate) const;

 private:
  PassphraseHash() = default;
  static std::array<uint8_t, crypto_generichash_BYTES> digest(
      const std::array<uint8_t, crypto_generichash_KEYBYTES>& salt, std::string_view text);

  std::array<uint8_t, crypto_generichash_KEYBYTES> salt_{};
  std::array<uint8_t, crypto_generichash_BYTES> digest_{};
};

// Overwrites the bytes of a secret before its memory is released.
void wipe(std::string& secret);

}  // namespace quillory::storage
