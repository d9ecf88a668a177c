#include <iostream>

#include "storage/fs_provider.h"
#include "vault/backend_choice.h"

namespace quillory::vault {

BackendOpeners default_backend_openers(platform::Fs& fs) {
  BackendOpeners openers;
  openers.open_fs =
      [&fs](const std::string& vault) -> std::expected<storage::ProviderHandle, std::string> {
    auto opened = storage::open_fs_provider(vault, fs, std::cerr);
    if (!opened) return std::unexpected(opened.error().to_display());
    return storage::ProviderHandle(std::move(*opened));
  };
  // This build has no database vault backend: a vault that asks for one is served by
  // the folder backend, and the user is told why.
  openers.open_libsql =
      [](const std::string&,
         const std::string&) -> std::expected<storage::ProviderHandle, std::string> {
    return std::unexpected(
        std::string("Failed to open DB: the database backend is not part of this build"));
  };
  return openers;
}

}  // namespace quillory::vault
