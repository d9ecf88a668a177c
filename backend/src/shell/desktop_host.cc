/*
 * Joins the application's state to the shell's host interface. Construction runs start-up and then
 * begins watching the vault; after that, each call from the shell is passed on to the application
 * with the shared context or the window's handle.
 */
#include "shell/desktop_host.h"

#include <cstdlib>

#include "app/app_context.h"
#include "app/dispatch.h"
#include "app/image_scheme.h"
#include "app/menu_events.h"
#include "app/startup.h"
#include "platform/app_folders.h"
#include "shell/vault_watcher.h"
#include "storage/fs_provider.h"
#include "vault/backend_choice.h"

namespace quillory::shell {
namespace {

class DesktopHost final : public ShellHost {
 public:
  DesktopHost(platform::Fs& fs, app::AppHandle& handle, std::ostream& err) : handle_(handle) {
    auto ctx = app::start_up(fs, handle_, vault::default_backend_openers(fs), err);
    if (!ctx) {
      err << "start-up failed: " << ctx.error() << "\n";
      // Ends the process here, so a host that exists has a context and the other methods use ctx_
      // without a check.
      std::exit(101);
    }
    ctx_ = std::move(*ctx);
    watcher_ = std::make_unique<VaultWatcher>(*ctx_, handle_);
  }

  bool dispatch(const std::string& command, ipc::Payload payload, app::Resolver resolve) override {
    return app::dispatch_command(*ctx_, command, std::move(payload), std::move(resolve));
  }

  app::SchemeResponse serve_image(std::string_view uri_path) override {
    return app::serve_image_request(*ctx_, uri_path);
  }

  bool vault_locked() override { return ctx_->lock_state.is_locked(); }

  app::FileGrants& file_grants() override { return ctx_->grants; }

  std::string vault_root() override {
    // The path is copied into the result while the guard is still held; without a vault state the
    // result is empty.
    auto guard = ctx_->db_state.lock();
    return guard ? (*guard)->vault_path : std::string();
  }

  void menu_event(std::string_view id) override { app::handle_menu_event(handle_, id); }

  void flush() override {
    auto guard = ctx_->storage.lock();
    // The result is dropped on purpose: the shell flushes just before it exits, and a failed flush
    // does not stop that.
    if (guard) (void)(**guard)->flush();
  }

 private:
  app::AppHandle& handle_;
  std::unique_ptr<app::AppContext> ctx_;
  std::unique_ptr<VaultWatcher> watcher_;  // goes before the state it watches
};

}  // namespace

std::unique_ptr<ShellHost> open_desktop_host(platform::Fs& fs, app::AppHandle& handle,
                                             std::ostream& err) {
  return std::make_unique<DesktopHost>(fs, handle, err);
}

}  // namespace quillory::shell
