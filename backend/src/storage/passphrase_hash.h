// A passphrase kept only as its Argon2id verifier (libsodium's interactive limits, a
// salt of its own), so that the process never holds the vault's key in clear longer
// than one command needs it, and a guess against the verifier costs what a guess
// against the database's own key derivation costs at least.
//
// Thread rule: immutable after construction; safe to share.
#pragma once

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::storage {

class PassphraseHash {
 public:
  // The verifier of `passphrase`; none when there is not the memory to build it.
  static std::optional<PassphraseHash> of(std::string_view passphrase);

  // Whether `candidate` is the kept passphrase, compared in constant time.
  bool matches(std::string_view candidate) const;

 private:
  PassphraseHash() = default;

  std::array<char, crypto_pwhash_STRBYTES> verifier_{};  // libsodium's encoded form
};

// Overwrites the bytes of a secret before its memory is released.
void wipe(std::string& secret);

}  // namespace quillory::storage
