// Bodies of the publishing commands that manage settings, destinations, manifests and
// the local publisher's status and list.
//
// Each decodes its arguments through `args` (a failure is already the framework's
// "invalid args ..." text, code invalid_args), works on the vault of `places`, and
// answers its JSON result or the display text of its PublishError (code other). A destination
// that the settings do not hold yet is taken only when it is the default one or the user chose it.
// Thread rule: no state; the settings and destination commands run on the main thread, the others
// on workers.
#pragma once

#include <expected>
#include <string>

#include "ipc/command_args.h"
#include "ipc/error_code.h"
#include "ipc/value_writer.h"
#include "platform/desktop_open.h"
#include "platform/fs.h"
#include "publish/settings.h"

namespace quillory::publish {

using CommandResult = std::expected<ipc::OrderedJson, ipc::Refusal>;

CommandResult get_settings_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                   const Places& places);
CommandResult set_settings_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                   const Places& places);
CommandResult validate_destination_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                           const Places& places);
CommandResult default_destination_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                          const Places& places);
CommandResult load_manifest_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                    const Places& places);
CommandResult save_manifest_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                    const Places& places);
CommandResult delete_manifest_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                      const Places& places);
CommandResult list_manifests_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                     const Places& places);
CommandResult note_stub_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                const Places& places);
CommandResult status_command(platform::Fs& fs, const ipc::CommandArgs& args, const Places& places);
CommandResult list_local_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                 const Places& places);
// Hands the destination folder of the settings to `open`. Unlike the others it fails
// with plain texts: no destination, damaged settings, a path that is not absolute,
// missing or not a folder, or the opener's own message.
CommandResult open_destination_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                       const Places& places, const platform::FolderOpener& open);

}  // namespace quillory::publish
