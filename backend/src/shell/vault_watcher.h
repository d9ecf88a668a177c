// VaultWatcher: watches the folder vault in use for changes that others make (a sync
// tool, git, another editor) and tells the page of them as the app-wide event
// "vault:changed" (see vault/disk_changes.h), within a second.
//
// One GIO file monitor per folder of the vault, on the main loop: the vault's own
// folder, hidden folders (names starting with ".") and the staging folders of
// imports are not entered, nor are links. A database vault has no outside writers
// and is not watched; when the provider in use changes (another vault, the move into
// the database and back), AppStorage tells the watcher, which follows on the main loop.
//
// Thread rule: main thread only, from construction to destruction; only the note of a
// replacement comes from another thread, and goes to the main loop.
#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_context.h"
#include "vault/disk_changes.h"

namespace quillory::shell {

class VaultWatcher {
 public:
  // REQUIRES: `ctx` and `app` outlive the watcher.
  VaultWatcher(app::AppContext& ctx, app::AppHandle& app);
  ~VaultWatcher();
  VaultWatcher(const VaultWatcher&) = delete;
  VaultWatcher& operator=(const VaultWatcher&) = delete;

 private:
  static void on_changed(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event,
                         gpointer self);
  // From any thread: the provider was replaced; check_provider runs on the main loop.
  void provider_replaced();
  // Runs check_provider on the main loop after `delay_ms`, unless one is already due.
  void check_after(guint delay_ms);
  void check_provider();
  void stop();
  // Monitors `dir` and every folder below it that is watched.
  void watch_tree(const std::string& dir);
  // Ends the monitors of `dir` and of every folder below it.
  void unwatch_tree(const std::string& dir);
  bool is_watched_folder_name(std::string_view name) const;
  bool is_real_dir(const std::string& path) const;
  void seen(GFileMonitor* monitor, const std::string& path, const std::string& other,
            GFileMonitorEvent event);
  void renamed(const std::string& from, const std::string& to);
  void schedule_flush();
  void flush_after(guint delay_ms);
  void flush();

  app::AppContext& ctx_;
  app::AppHandle& app_;
  std::weak_ptr<const storage::FsProvider> watched_;
  std::string root_;                               // normalised; empty while nothing is watched
  std::map<std::string, GFileMonitor*> monitors_;  // by folder
  vault::DiskChangeBatch batch_;
  gint64 first_event_us_ = 0;  // of the batch waiting, 0 when none waits
  guint flush_timer_ = 0;
  size_t listener_ = 0;  // the id of provider_replaced among AppStorage's listeners
  std::mutex check_mu_;
  guint check_source_ = 0;  // guarded by check_mu_: the check_provider still to run
  bool warned_ = false;     // a monitor could not be made (the system's limit, say)
};

}  // namespace quillory::shell
