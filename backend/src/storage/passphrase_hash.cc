#include "storage/passphrase_hash.h"

#include <string>

namespace quillory::storage {

std::array<uint8_t, crypto_generichash_BYTES> PassphraseHash::digest(
    const std::array<uint8_t, crypto_generichash_KEYBYTES>& salt, std::string_view text) {
  std::array<uint8_t, crypto_generichash_BYTES> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), salt.data(), salt.size());
  return out;
}

PassphraseHash PassphraseHash::of(std::string_view passphrase) {
  PassphraseHash h;
  if (sodium_init() < 0) std::abort();  // no usable random source: nothing is safe
  randombytes_buf(h.salt_.data(), h.salt_.size());
  h.digest_ = digest(h.salt_, passphrase);
  return h;
}

bool PassphraseHash::matches(std::string_view candidate) const {
  const auto d = digest(salt_, candidate);
  return sodium_memcmp(d.data(), digest_.data(), d.size()) == 0;
}

void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace quillory::storage
