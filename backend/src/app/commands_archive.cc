// Vault archive commands (ZIP export and import) and the plug-in folder commands.
//
// The two ZIP commands reject with objects tagged by "kind", so they answer a locked
// vault themselves in that form instead of through Locking::kVaultContent.
#include "app/command_table.h"

namespace quillory::app {

std::vector<Command> archive_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      unavailable_command("export_path_to_zip", kAsync, kAlways),
      unavailable_command("import_zip_to_vault", kAsync, kAlways),
      unavailable_command("install_plugin_from_zip", kAsync, kAlways),
      unavailable_command("list_plugin_ids", kAsync, kAlways),
      unavailable_command("read_plugin_file", kAsync, kAlways),
      unavailable_command("uninstall_plugin", kAsync, kAlways),
  };
}

}  // namespace quillory::app
