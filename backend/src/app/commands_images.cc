// Image commands: vault files as bytes, image blobs and fetching images from the web.
#include "app/command_table.h"

namespace quillory::app {

std::vector<Command> image_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      unavailable_command("read_file_bytes", kAsync, kVaultContent),
      unavailable_command("write_image_blob", kAsync, kVaultContent),
      unavailable_command("delete_image_blob", kAsync, kVaultContent),
      unavailable_command("promote_image_to_file_entry", kAsync, kVaultContent),
      unavailable_command("fetch_image_bytes", kAsync, kAlways),
  };
}

}  // namespace quillory::app
