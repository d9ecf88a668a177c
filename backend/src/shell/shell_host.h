// What the desktop shell needs from the rest of the application.
//
// The shell owns the window, the web view and the framework plug-ins; the
// application behind it answers commands, serves vault images and names the vault
// in use. Thread rule: dispatch, serve_image, menu_event and flush are called on the
// main thread; vault_root, vault_locked and file_grants may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "app/file_grants.h"
#include "app/image_scheme.h"
#include "ipc/command_args.h"

namespace quillory::shell {

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // An application command; false when `command` names none (the shell then rejects
  // the call with "Command {} not found").
  virtual bool dispatch(const std::string& command, ipc::Payload payload,
                        app::Resolver resolve) = 0;

  // A "qly-img" request: `uri_path` is the request URI's path without the query.
  virtual app::SchemeResponse serve_image(std::string_view uri_path) = 0;

  // The root folder of the vault in use, the only folder the "asset" scheme serves.
  virtual std::string vault_root() = 0;

  // Whether the vault is locked: the schemes then serve nothing of it.
  virtual bool vault_locked() = 0;

  // The paths outside the vault that the user chose in file dialogs of this run.
  virtual app::FileGrants& file_grants() = 0;

  // A menu item or its keyboard accelerator was chosen.
  virtual void menu_event(std::string_view id) = 0;

  // Writes out pending storage work before an exit that the shell starts itself.
  virtual void flush() = 0;
};

}  // namespace quillory::shell
