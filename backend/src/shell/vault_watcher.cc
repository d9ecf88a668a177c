#include "shell/vault_watcher.h"

#include <spdlog/spdlog.h>

#include <vector>

#include "platform/fs.h"
#include "storage/fs_path.h"

namespace quillory::shell {
namespace {

// A batch is told once the disk has been quiet this long, or at the latest this long
// after its first event, so a long burst (a checkout, a sync) still shows at once.
constexpr guint kQuietMs = 150;
constexpr gint64 kLongestWaitUs = 500'000;
// A batch that cannot be told yet, or a provider check that finds the state busy, is
// tried again this much later.
constexpr guint kBusyRetryMs = 50;
// GIO tells of repeated writes to one file at most this often.
constexpr int kRateLimitMs = 100;

std::string path_of(GFile* file) {
  if (file == nullptr) return {};
  char* path = g_file_get_path(file);
  std::string out = path != nullptr ? path : "";
  g_free(path);
  return out;
}

}  // namespace

VaultWatcher::VaultWatcher(app::AppContext& ctx, app::AppHandle& app) : ctx_(ctx), app_(app) {
  listener_ = ctx_.storage.listen([this] { provider_replaced(); });
  check_provider();
}

VaultWatcher::~VaultWatcher() {
  // No replacement is told after this, and none is being told.
  ctx_.storage.unlisten(listener_);
  {
    std::lock_guard hold(check_mu_);
    if (check_source_ != 0) g_source_remove(check_source_);
    check_source_ = 0;
  }
  stop();
}

void VaultWatcher::provider_replaced() { check_after(0); }

void VaultWatcher::check_after(guint delay_ms) {
  std::lock_guard hold(check_mu_);
  if (check_source_ != 0) return;
  auto run = [](gpointer self) -> gboolean {
    auto* watcher = static_cast<VaultWatcher*>(self);
    {
      std::lock_guard hold(watcher->check_mu_);
      watcher->check_source_ = 0;
    }
    watcher->check_provider();
    return G_SOURCE_REMOVE;
  };
  check_source_ = delay_ms == 0 ? g_idle_add(run, this) : g_timeout_add(delay_ms, run, this);
}

void VaultWatcher::check_provider() {
  // This runs on the window's thread, which never waits for the state: a command holds
  // it while it works (a write may wait seconds for a busy database), and the check is
  // then asked again a moment later, since no further replacement may come to ask it.
  std::shared_ptr<const storage::FsProvider> folder;
  {
    auto storage = ctx_.storage.try_lock();
    if (!storage) {
      check_after(kBusyRetryMs);
      return;
    }
    if (*storage) folder = std::dynamic_pointer_cast<const storage::FsProvider>(***storage);
  }
  // The folder backend stands in for a database vault that is locked or missing: its
  // notes are in the database, not in these files.
  if (folder) {
    auto db = ctx_.db_state.try_lock();
    if (!db) {
      check_after(kBusyRetryMs);
      return;
    }
    if (!*db || (**db)->db_path) folder.reset();
  }
  if (folder == watched_.lock() && (folder != nullptr) == !root_.empty()) return;
  stop();
  if (!folder) return;
  watched_ = folder;
  root_ = storage::normalize_path(folder->backend_info().location);
  watch_tree(root_);
}

void VaultWatcher::stop() {
  for (auto& [dir, monitor] : monitors_) {
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }
  monitors_.clear();
  if (flush_timer_ != 0) g_source_remove(flush_timer_);
  flush_timer_ = 0;
  first_event_us_ = 0;
  batch_ = vault::DiskChangeBatch();
  watched_.reset();
  root_.clear();
}

bool VaultWatcher::is_watched_folder_name(std::string_view name) const {
  // Hidden folders (the vault's own among them, and imports being filled) are not
  // shown in the tree; a repository's ".git" alone could hold thousands of folders.
  return !name.starts_with('.');
}

bool VaultWatcher::is_real_dir(const std::string& path) const {
  auto st = ctx_.fs.lstat(path);
  return st && st->type == platform::FileType::kDirectory;
}

void VaultWatcher::watch_tree(const std::string& dir) {
  std::vector<std::string> pending = {dir};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    if (monitors_.contains(folder)) continue;
    GFile* file = g_file_new_for_path(folder.c_str());
    GError* error = nullptr;
    GFileMonitor* monitor =
        g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (monitor == nullptr) {
      // Writes stay guarded without it: only the page is not told of changes there.
      if (!warned_) spdlog::warn("[watch] cannot watch {}: {}", folder, error->message);
      warned_ = true;
      g_clear_error(&error);
      continue;
    }
    g_file_monitor_set_rate_limit(monitor, kRateLimitMs);
    g_signal_connect(monitor, "changed", G_CALLBACK(&VaultWatcher::on_changed), this);
    monitors_.emplace(folder, monitor);
    auto entries = ctx_.fs.list_dir(folder);
    if (!entries) continue;
    for (const platform::DirEntry& e : *entries) {
      if (!is_watched_folder_name(e.name)) continue;
      std::string path = platform::join_path(folder, e.name);
      platform::FileType type = e.type;
      if (type == platform::FileType::kUnknown) {
        auto st = ctx_.fs.lstat(path);
        if (!st) continue;
        type = st->type;
      }
      if (type == platform::FileType::kDirectory) pending.push_back(std::move(path));
    }
  }
}

void VaultWatcher::unwatch_tree(const std::string& dir) {
  for (auto it = monitors_.lower_bound(dir); it != monitors_.end();) {
    if (!platform::is_within(dir, it->first)) break;
    g_signal_handlers_disconnect_by_data(it->second, this);
    g_file_monitor_cancel(it->second);
    g_object_unref(it->second);
    it = monitors_.erase(it);
  }
}

void VaultWatcher::on_changed(GFileMonitor* monitor, GFile* file, GFile* other,
                              GFileMonitorEvent event, gpointer self) {
  static_cast<VaultWatcher*>(self)->seen(monitor, path_of(file), path_of(other), event);
}

void VaultWatcher::seen(GFileMonitor* monitor, const std::string& path, const std::string& other,
                        GFileMonitorEvent event) {
  if (path.empty() || !platform::is_within(root_, path)) return;
  // A watched folder reports its own removal too; its parent's monitor tells the page.
  if (auto own = monitors_.find(path); own != monitors_.end() && own->second == monitor) {
    if (event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_MOVED_OUT ||
        event == G_FILE_MONITOR_EVENT_RENAMED) {
      unwatch_tree(path);
    }
    return;
  }
  const std::string_view name = storage::final_name(path);
  switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGED:
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
      batch_.touched(path);
      break;
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      if (!other.empty()) {
        renamed(other, path);
        break;
      }
      [[fallthrough]];
    case G_FILE_MONITOR_EVENT_CREATED: {
      const bool dir = is_real_dir(path);
      if (dir && is_watched_folder_name(name)) watch_tree(path);
      batch_.added(path, dir);
      break;
    }
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      if (!other.empty()) {
        renamed(path, other);
        break;
      }
      [[fallthrough]];
    case G_FILE_MONITOR_EVENT_DELETED: {
      const bool dir = monitors_.contains(path);
      unwatch_tree(path);
      batch_.removed(path, dir);
      break;
    }
    case G_FILE_MONITOR_EVENT_RENAMED:
      renamed(path, other);
      break;
    default:
      return;
  }
  schedule_flush();
}

void VaultWatcher::renamed(const std::string& from, const std::string& to) {
  const bool dir = monitors_.contains(from) || is_real_dir(to);
  unwatch_tree(from);
  const bool inside = platform::is_within(root_, to);
  if (dir && inside && is_watched_folder_name(storage::final_name(to))) watch_tree(to);
  // Moved out of the vault: gone, as far as the vault is concerned.
  if (inside) {
    batch_.renamed(from, to, dir);
  } else {
    batch_.removed(from, dir);
  }
}

void VaultWatcher::schedule_flush() {
  const gint64 now = g_get_monotonic_time();
  if (first_event_us_ == 0) first_event_us_ = now;
  flush_after(now - first_event_us_ >= kLongestWaitUs ? 0 : kQuietMs);
}

void VaultWatcher::flush_after(guint delay_ms) {
  if (flush_timer_ != 0) g_source_remove(flush_timer_);
  flush_timer_ = g_timeout_add(
      delay_ms,
      [](gpointer self) -> gboolean {
        auto* watcher = static_cast<VaultWatcher*>(self);
        watcher->flush_timer_ = 0;
        watcher->flush();
        return G_SOURCE_REMOVE;
      },
      this);
}

void VaultWatcher::flush() {
  auto provider = watched_.lock();
  if (!provider) return;
  auto changes = batch_.take([&](std::string_view path) { return provider->note_state(path); },
                             g_get_monotonic_time() / 1000);
  if (!changes) {
    // The app is writing one of the notes, or a note was just put aside under a
    // scratch name: asked again a moment later.
    flush_after(kBusyRetryMs);
    return;
  }
  first_event_us_ = 0;
  if (changes->empty()) return;
  ipc::OrderedJson payload = ipc::OrderedJson::object();
  payload["changes"] = *changes;
  app_.emit(vault::kVaultChangedEvent, payload);
}

}  // namespace quillory::shell
