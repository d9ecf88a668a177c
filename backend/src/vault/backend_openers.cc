/*
 * Binds the two opener callbacks to the real folder and libSQL providers, turning storage errors
 * into plain text.
 */
#include <iostream>

#include "storage/fs_provider.h"
#include "storage/libsql_provider.h"
#include "vault/backend_choice.h"

namespace quillory::vault {

// Both lambdas hold `fs` by reference, so it must also outlive the returned openers, even if they
// are never called.
BackendOpeners default_backend_openers(platform::Fs& fs) {
  BackendOpeners openers;
  openers.open_fs =
      [&fs](const std::string& vault) -> std::expected<storage::ProviderHandle, std::string> {
    return storage::ProviderHandle(storage::open_fs_provider(vault, fs, std::cerr));
  };
  openers.open_libsql =
      [&fs](const std::string& db_path,
            const std::string& vault) -> std::expected<storage::ProviderHandle, std::string> {
    auto opened = storage::open_libsql_provider(fs, db_path, std::nullopt, vault);
    if (!opened) return std::unexpected(opened.error().to_display());
    return storage::ProviderHandle(std::move(*opened));
  };
  return openers;
}

}  // namespace quillory::vault
