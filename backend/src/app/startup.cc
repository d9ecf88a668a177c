#include "app/startup.h"

#include "platform/app_folders.h"
#include "platform/own_folder.h"

namespace quillory::app {

namespace {
constexpr int64_t kLogKeepSeconds = 7 * 24 * 60 * 60;
}  // namespace

void prune_logs(platform::Fs& fs, const std::string& dir,
                std::chrono::system_clock::time_point now) {
  auto entries = fs.list_dir(dir);
  if (!entries) return;
  const auto since_epoch = now.time_since_epoch();
  const auto now_secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const int64_t secs = now_secs.count();
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - now_secs).count();
  for (const auto& entry : *entries) {
    if (!entry.name.starts_with("debug") || !entry.name.ends_with(".log")) continue;
    const std::string path = platform::join_path(dir, entry.name);
    auto st = fs.lstat(path);
    if (!st || st->type != platform::FileType::kRegular) continue;
    // Age in nanoseconds; a time after now is kept.
    const __int128 age = (static_cast<__int128>(secs) - st->modified.secs) * 1'000'000'000 +
                         (nanos - static_cast<int64_t>(st->modified.nanos));
    if (age < 0) continue;
    if (age > static_cast<__int128>(kLogKeepSeconds) * 1'000'000'000) {
      (void)fs.remove_file(path);
    }
  }
}

std::expected<std::unique_ptr<AppContext>, std::string> start_up(platform::Fs& fs, AppHandle& app,
                                                                 vault::BackendOpeners openers,
                                                                 std::ostream& err,
                                                                 StartOptions options) {
  // Folder errors are ignored: later file operations meet the missing folder.
  (void)fs.create_dirs(platform::global_app_dir(fs));
  // First of all, so that what this run stages is on record from its first write.
  const std::string journal_dir = platform::leftover_journal_dir(fs);
  JournalAttachment journal(fs, platform::LeftoverJournal::start(fs, journal_dir));
  const auto global = platform::read_json_or_empty(fs, platform::global_settings_path(fs));
  std::string recorded = platform::vault_from_settings(fs, global);
  // An empty or relative path would make whatever folder the app was started from the
  // vault, and its hidden folder would appear there: the default vault serves instead.
  if (!recorded.starts_with('/')) {
    err << "lastOpenedVault \"" << recorded
        << "\" is not an absolute path; using the default vault\n";
    recorded = platform::default_vault_dir(fs);
  }
  const std::string vault = options.vault.value_or(recorded);
  // Made down from the vault root, never through a link: an own folder that is a link
  // or not a folder is left as it is, and choose_backend says so.
  if (auto own = platform::open_own_dir(fs, vault, "", true)) (void)fs.close(own->handle);

  auto choice = vault::choose_backend(fs, vault, openers, err);
  if (!choice) return std::unexpected(choice.error());
  prune_logs(fs, platform::log_dir(fs), std::chrono::system_clock::now());

  auto context = std::unique_ptr<AppContext>(new AppContext{
      fs, app, std::move(openers), storage::AppStorage(std::move(choice->provider)),
      storage::LockStateManager(choice->lock_flags), storage::DbState(std::move(choice->db_state)),
      storage::StartupError(std::move(choice->startup_error)), std::move(journal),
      vault::LeftoverSweeps{},
      vault::PassphraseTries(
          options.passphrase_wait, {},
          vault::PassphraseTries::Record{
              &fs, platform::join_path(platform::global_app_dir(fs), "passphrase-tries")}),
      vault::VaultRecord(std::move(recorded), options.records_vault_choice), FileGrants(fs)});
  for (const std::string& place : options.places) context->grants.grant_place(place);
  context->leftover_sweeps.start(fs, journal_dir);
  return context;
}

}  // namespace quillory::app
