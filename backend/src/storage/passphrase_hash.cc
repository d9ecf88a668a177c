/*
 * Turns a passphrase into one Argon2id string through libsodium and checks guesses against it; the
 * salt and cost limits travel inside that string, so matching needs nothing else.
 */
#include "storage/passphrase_hash.h"

#include <cstdlib>

namespace quillory::storage {

std::optional<PassphraseHash> PassphraseHash::of(std::string_view passphrase) {
  // sodium_init answers 1 when the library is already initialised, so repeated calls pass here.
  if (sodium_init() < 0) std::abort();  // no usable random source: nothing is safe
  PassphraseHash h;
  if (crypto_pwhash_str_alg(h.verifier_.data(), passphrase.data(), passphrase.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return h;
}

bool PassphraseHash::matches(std::string_view candidate) const {
  return crypto_pwhash_str_verify(verifier_.data(), candidate.data(), candidate.size()) == 0;
}

void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace quillory::storage
