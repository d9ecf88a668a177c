#include "storage/fs_provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>

#include "platform/fs.h"
#include "platform/memory.h"
#include "platform/parallel.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "storage/fs_entry.h"
#include "storage/fs_metadata.h"
#include "storage/fs_path.h"

namespace quillory::storage {

FsProvider::FsProvider(std::string root, platform::Fs& fs,
                       std::unique_ptr<FsMetadataStore> metadata)
    : root_(std::move(root)),
      root_norm_(normalize_path(root_)),
      fs_(fs),
      metadata_(std::move(metadata)) {}

FsProvider::~FsProvider() {
  // A bulk import that was neither finished nor aborted still holds its folders open.
  for (auto& [thread, bulk] : bulk_) end_bulk_import(bulk, true);
}

StorageResult<FsProvider::Resolved> FsProvider::resolve(std::string_view path, Follow follow,
                                                        const BulkImport* bulk) const {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(StorageError::invalid_path(std::string(path), "path contains NUL"));
  }
  // A relative path would be read against the working folder, not the vault.
  const std::string shown = normalize_path(path);
  if (!path.starts_with('/') || !platform::is_within(root_norm_, shown)) {
    return std::unexpected(StorageError::invalid_path(std::string(path), "outside the vault"));
  }
  QUILLORY_TRY(refuse_hidden_folder(path, std::string_view(shown).substr(root_norm_.size())));
  // A bulk import resolved the root when it began; thousands of writes need not
  // resolve it again each.
  auto root_real = bulk != nullptr ? platform::FsResult<std::string>(bulk->root_real)
                                   : fs_.canonical(root_norm_);
  if (!root_real) return std::unexpected(io_error(root_real.error()));

  // Walk the components below the root one by one so that a link anywhere on
  // the way is seen and checked, not only one at the end.
  std::string real = *root_real;
  std::string_view rest = std::string_view(shown).substr(root_norm_.size());
  bool missing = false;
  bool final_unseen = false;
  while (!rest.empty()) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string next = platform::join_path(real, part);
    const bool last = rest.empty();
    // Folders that this bulk import made or wrote into were plain folders then.
    if (missing || (last && follow == Follow::kNotFinal) ||
        (!last && bulk != nullptr && bulk->dirs.contains(next))) {
      real = std::move(next);
      continue;
    }
    if (last && follow == Follow::kAllButNew && bulk != nullptr && bulk->dirs.contains(real)) {
      real = std::move(next);
      final_unseen = true;
      continue;
    }
    auto st = fs_.lstat(next);
    if (!st || st->type != platform::FileType::kSymlink) {
      // Nothing there (yet), or a plain entry: the rest cannot hide a link we
      // could follow, and the operation itself reports what is wrong.
      missing = !st;
      real = std::move(next);
      continue;
    }
    auto target = fs_.canonical(next);
    if (!target) return std::unexpected(io_error(target.error()));
    if (!platform::is_within(*root_real, *target)) {
      return std::unexpected(StorageError::invalid_path(std::string(path), "outside the vault"));
    }
    real = std::move(*target);
  }
  // Nor does a link lead into the vault's own folder (settings, databases, plug-ins).
  if (platform::is_within(platform::join_path(*root_real, kVaultHiddenFolder), real)) {
    return std::unexpected(
        StorageError::invalid_path(std::string(path), std::string(kHiddenFolderReason)));
  }
  return Resolved{shown, std::move(real), std::move(*root_real), final_unseen};
}

StorageResult<void> FsProvider::refuse_hidden_folder(std::string_view path,
                                                     std::string_view rel) const {
  if (auto reason = hidden_folder_reason(rel)) {
    return std::unexpected(StorageError::invalid_path(std::string(path), std::move(*reason)));
  }
  // A file system that folds case (a vfat stick, a folder with the casefold
  // attribute) finds the own folder under any spelling of its name.
  const std::vector<std::string_view> parts = platform::path_parts(rel);
  if (parts.empty() || platform::lower_utf8(parts.front()) != kVaultHiddenFolder) return {};
  auto named = fs_.lstat(platform::join_path(root_norm_, parts.front()));
  auto own = fs_.lstat(platform::join_path(root_norm_, kVaultHiddenFolder));
  if (named && own && named->device == own->device && named->inode == own->inode) {
    return std::unexpected(
        StorageError::invalid_path(std::string(path), std::string(kHiddenFolderReason)));
  }
  return {};
}

StorageResult<FsProvider::ParentDir> FsProvider::open_dir(std::string_view root_real,
                                                          std::string_view real, bool create,
                                                          BulkImport* bulk) const {
  if (!platform::is_within(root_real, real)) {
    return std::unexpected(StorageError::invalid_path(std::string(real), "outside the vault"));
  }
  const std::string_view rel = real.substr(root_real.size());
  if (bulk == nullptr) {
    auto dir = fs_.open_dir_below(root_real, rel, create);
    if (!dir) return std::unexpected(io_error(dir.error()));
    return ParentDir(fs_, std::move(*dir), true);
  }
  // A bulk import writes thousands of files into a few folders: the last one stays open.
  if (bulk->last_dir.handle.id < 0 || bulk->last_dir.path != real) {
    auto dir =
        fs_.open_dir_below(platform::OpenDir{bulk->root_handle, bulk->root_real}, rel, create);
    if (!dir) return std::unexpected(io_error(dir.error()));
    if (bulk->last_dir.handle.id >= 0) (void)fs_.close(bulk->last_dir.handle);
    bulk->last_dir = std::move(*dir);
  }
  return ParentDir(fs_, bulk->last_dir, false);
}

StorageResult<FsProvider::ParentDir> FsProvider::open_parent(const Resolved& r, bool create,
                                                             BulkImport* bulk) const {
  return open_dir(r.root_real, parent_path(r.real), create, bulk);
}

StorageResult<void> FsProvider::check_changeable(std::string_view path, std::string_view shown,
                                                 std::string_view real,
                                                 std::string_view root_real) const {
  // The real path counts too: a link inside the vault may lead into its own folder.
  auto reason = protected_entry_reason(shown.substr(root_norm_.size()));
  if (!reason) reason = protected_entry_reason(real.substr(root_real.size()));
  if (!reason) return {};
  return std::unexpected(StorageError::invalid_path(std::string(path), std::move(*reason)));
}

StorageResult<void> FsProvider::check_new_names(std::string_view path,
                                                std::string_view shown) const {
  if (shown.find('\\') == std::string_view::npos) return {};
  // Rare enough to ask the file system per name: an existing entry named so by
  // someone else stays reachable for writing.
  size_t pos = root_norm_.size();
  while (pos < shown.size()) {
    while (pos < shown.size() && shown[pos] == '/') ++pos;
    const size_t end = std::min(shown.find('/', pos), shown.size());
    const std::string_view name = shown.substr(pos, end - pos);
    if (name.find('\\') != std::string_view::npos && !fs_.lstat(shown.substr(0, end))) {
      return std::unexpected(
          StorageError::invalid_path(std::string(path), std::string(kBackslashNameReason)));
    }
    pos = end;
  }
  return {};
}

StorageResult<FsProvider::Seen> FsProvider::readable(std::string_view path,
                                                     std::string& real) const {
  auto r = resolve(path, Follow::kAll);
  if (!r) return std::unexpected(std::move(r.error()));
  // Opening a pipe would wait for a writer while the storage lock is held, and a
  // device may never end: only files are read (a folder fails in the read).
  auto st = fs_.stat(r->real);
  if (!st) return std::unexpected(io_error(st.error()));
  if (st->type == platform::FileType::kOther) {
    return std::unexpected(
        StorageError::io(r->shown + " is not a regular file (a pipe, socket or device)"));
  }
  real = std::move(r->real);
  return Seen{std::move(r->shown), *st};
}

StorageResult<std::string> FsProvider::read_regular(std::string_view path, Seen* seen) const {
  std::string real;
  auto found = readable(path, real);
  if (!found) return std::unexpected(std::move(found.error()));
  // A file past the limit is not read: it would fill the memory and hold the
  // storage lock for as long as the read takes.
  if (found->stat.size > kTextLimitBytes) {
    return std::unexpected(
        StorageError::too_large(found->shown, found->stat.size, kTextLimitBytes));
  }
  auto bytes = fs_.read_file(real, kTextLimitBytes, found->stat.size);
  if (!bytes) {
    if (bytes.error().code == EFBIG) {
      return std::unexpected(
          StorageError::too_large(found->shown, kTextLimitBytes + 1, kTextLimitBytes));
    }
    return std::unexpected(io_error(bytes.error()));
  }
  if (seen != nullptr) *seen = std::move(*found);
  return std::move(*bytes);
}

StorageResult<void> FsProvider::read_chunks(
    std::string_view path, size_t chunk,
    const std::function<bool(std::span<const uint8_t>)>& sink) const {
  std::string real;
  if (auto found = readable(path, real); !found) return std::unexpected(std::move(found.error()));
  auto read = fs_.read_chunks(real, chunk, [&](std::string_view piece) {
    return sink(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
  });
  if (!read) return std::unexpected(io_error(read.error()));
  return {};
}

StorageResult<std::string> FsProvider::read_text(std::string_view path) const {
  auto text = read_regular(path);
  if (!text) return text;
  if (!platform::is_valid_utf8(*text)) {
    return std::unexpected(StorageError::io("stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

namespace {

size_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

bool same_time(const platform::FsTime& a, const platform::FsTime& b) {
  return a.secs == b.secs && a.nanos == b.nanos;
}

}  // namespace

StorageResult<std::string> FsProvider::read_note(std::string_view path) const {
  // The time and size from before the read: a change made while it ran shows later
  // as a file that differs from the record, and its text is compared then.
  Seen seen;
  auto text = read_regular(path, &seen);
  if (!text) return text;
  if (!platform::is_valid_utf8(*text)) {
    return std::unexpected(StorageError::io("stream did not contain valid UTF-8"));
  }
  remember(seen.shown, seen.stat, *text);
  return std::move(*text);
}

void FsProvider::remember(const std::string& shown, const platform::FileStat& st,
                          std::string_view text) const {
  NoteVersion version{st.size, st.modified, text_hash(text)};
  std::lock_guard lock(notes_mutex_);
  notes_[shown] = version;
}

FsProvider::NoteState FsProvider::compare(const std::string& real, NoteVersion& seen) const {
  auto st = fs_.stat(real);
  if (!st) {
    const int err = st.error().code;
    // Any other failure is the write's to report.
    return err == ENOENT || err == ENOTDIR ? NoteState::kGone : NoteState::kAsSeen;
  }
  if (st->type != platform::FileType::kRegular) return NoteState::kChanged;
  if (st->size == seen.size && same_time(st->modified, seen.modified)) return NoteState::kAsSeen;
  // Too large to have been read: not the note that was.
  if (st->size > kTextLimitBytes) return NoteState::kChanged;
  // Touched, or written back unchanged (a sync tool may do either): only the text counts.
  auto text = fs_.read_file(real, kTextLimitBytes, st->size);
  if (!text || text_hash(*text) != seen.hash) return NoteState::kChanged;
  seen.size = st->size;
  seen.modified = st->modified;
  return NoteState::kAsSeen;
}

StorageResult<bool> FsProvider::write_note(std::string_view path, std::string_view text,
                                           bool overwrite) const {
  auto r = resolve(path, Follow::kAll);
  if (!r) return std::unexpected(std::move(r.error()));
  std::optional<NoteVersion> seen;
  if (!overwrite) {
    std::lock_guard lock(notes_mutex_);
    if (auto it = notes_.find(r->shown); it != notes_.end()) seen = it->second;
  }
  const auto unchanged = [&]() -> StorageResult<void> {
    if (!seen) return {};
    switch (compare(r->real, *seen)) {
      case NoteState::kGone:
        return std::unexpected(StorageError::gone_from_disk(r->shown));
      case NoteState::kChanged:
        return std::unexpected(StorageError::changed_on_disk(r->shown));
      default:
        return {};
    }
  };
  // Asked before anything is made, so that a note moved away does not get its folder
  // back; and again just before the rename, so that a change made while the new
  // text was written out is not replaced either.
  QUILLORY_TRY(unchanged());
  {
    std::lock_guard lock(notes_mutex_);
    writing_.insert(r->shown);
  }
  auto written = write(path, text, unchanged);
  std::optional<platform::FileStat> st;
  if (written) {
    if (auto now = fs_.stat(r->real)) st = *now;
  }
  std::lock_guard lock(notes_mutex_);
  writing_.erase(r->shown);
  if (st) {
    // Someone may have written the file in the moment since ours landed: a size
    // other than ours leaves a time that matches nothing, so the next look
    // compares the text itself.
    const platform::FsTime time = st->size == text.size() ? st->modified : platform::FsTime{-1, 0};
    notes_[r->shown] = NoteVersion{text.size(), time, text_hash(text)};
  }
  return written;
}

FsProvider::NoteState FsProvider::note_state(std::string_view path) const {
  const std::string shown = normalize_path(path);
  std::optional<NoteVersion> seen;
  {
    std::lock_guard lock(notes_mutex_);
    if (writing_.contains(shown)) return NoteState::kBeingWritten;
    auto it = notes_.find(shown);
    if (it == notes_.end()) return NoteState::kUnknown;
    seen = it->second;
  }
  auto r = resolve(shown, Follow::kAll);
  if (!r) return NoteState::kGone;
  const NoteState state = compare(r->real, *seen);
  if (state == NoteState::kAsSeen) {
    std::lock_guard lock(notes_mutex_);
    if (auto it = notes_.find(shown); it != notes_.end() && it->second.hash == seen->hash) {
      it->second = *seen;
    }
  }
  return state;
}

void FsProvider::follow_notes(const std::string& from, const std::optional<std::string>& to) const {
  std::lock_guard lock(notes_mutex_);
  for (auto it = notes_.begin(); it != notes_.end();) {
    if (!platform::is_within(from, it->first)) {
      ++it;
      continue;
    }
    auto node = notes_.extract(it++);
    if (to) {
      node.key() = *to + node.key().substr(from.size());
      notes_.insert(std::move(node));
    }
  }
}

namespace {

std::vector<uint8_t> to_bytes(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size());
  platform::prefer_huge_pages(out.data(), out.capacity());
  out.assign(text.begin(), text.end());
  return out;
}

}  // namespace

StorageResult<std::vector<uint8_t>> FsProvider::read_bytes(std::string_view path) const {
  auto bytes = read_regular(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return to_bytes(*bytes);
}

class FsProvider::FolderTreeReader final : public TreeReader {
 public:
  FolderTreeReader(const FsProvider& provider, std::string_view path) : provider_(provider) {
    auto r = provider_.resolve(path, Follow::kAll);
    if (!r || !platform::is_within(r->root_real, r->real)) return;
    auto dir = provider_.fs_.open_dir_below(
        r->root_real, std::string_view(r->real).substr(r->root_real.size()), false);
    if (!dir) return;
    shown_ = std::move(r->shown);
    folders_.emplace_back(std::string(), std::make_shared<Folder>(provider_.fs_, std::move(*dir)));
  }

  StorageResult<std::vector<uint8_t>> read(std::string_view path) const override {
    auto bytes = read_below(path);
    if (!bytes) return provider_.read_bytes(path);
    return to_bytes(*bytes);
  }

 private:
  // A folder of the tree, open until the last reader in it is done.
  struct Folder {
    Folder(platform::Fs& fs, platform::OpenDir d) : fs(fs), dir(std::move(d)) {}
    ~Folder() { (void)fs.close(dir.handle); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    platform::Fs& fs;
    const platform::OpenDir dir;
  };
  // Folders kept open: a walk reads one folder's files before the next folder's.
  static constexpr size_t kOpenFolders = 16;

  // The file's text read through the tree's folders; none when it cannot be read so.
  std::optional<std::string> read_below(std::string_view path) const {
    if (shown_.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string shown = normalize_path(path);
    if (!path.starts_with('/') || shown.size() <= shown_.size() ||
        !platform::is_within(shown_, shown)) {
      return std::nullopt;
    }
    // However the vault's own folder is spelled, it is read only as read_bytes would.
    if (!provider_.refuse_hidden_folder(
            path, std::string_view(shown).substr(provider_.root_norm_.size()))) {
      return std::nullopt;
    }
    std::string_view rel = std::string_view(shown).substr(shown_.size());
    while (rel.starts_with('/')) rel.remove_prefix(1);
    for (std::string_view part : platform::path_parts(rel)) {
      if (part == "." || part == "..") return std::nullopt;
    }
    const size_t slash = rel.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    auto folder =
        folder_of(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash));
    if (!folder) return std::nullopt;
    auto text = provider_.fs_.read_file_at(folder->dir, name, kTextLimitBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
  }

  std::shared_ptr<Folder> folder_of(std::string_view rel) const {
    std::shared_ptr<Folder> top;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [name, folder] : folders_) {
        if (name == rel) return folder;
      }
      top = folders_.front().second;
    }
    auto dir = provider_.fs_.open_dir_below(top->dir, rel, false);
    if (!dir) return nullptr;
    auto folder = std::make_shared<Folder>(provider_.fs_, std::move(*dir));
    std::lock_guard lock(mutex_);
    // The tree's own folder stays first; the oldest of the others goes.
    if (folders_.size() >= kOpenFolders) folders_.erase(folders_.begin() + 1);
    folders_.emplace_back(std::string(rel), folder);
    return folder;
  }

  const FsProvider& provider_;
  std::string shown_;  // the tree's folder, normalised; empty when it cannot be read so
  mutable std::mutex mutex_;
  // The tree's own folder first, then the others by their path below it.
  mutable std::vector<std::pair<std::string, std::shared_ptr<Folder>>> folders_;
};

std::unique_ptr<TreeReader> FsProvider::tree_reader(std::string_view path) const {
  return std::make_unique<FolderTreeReader>(*this, path);
}

StorageResult<bool> FsProvider::write(std::string_view path, std::string_view bytes,
                                      const BeforeReplace& before_replace) const {
  BulkImport* bulk = bulk_import_of_this_thread();
  auto r = resolve(path, bulk != nullptr ? Follow::kAllButNew : Follow::kAll, bulk);
  if (!r) return std::unexpected(std::move(r.error()));
  // The path's checks, and its folder opened down from the root one name at a time,
  // never through a link: one swapped in since the path was checked fails the write
  // instead of taking it elsewhere. Refusing the root also keeps the temporary sibling
  // of a replace-by-rename from landing next to the vault, outside it.
  const auto checked_parent = [&]() -> StorageResult<ParentDir> {
    QUILLORY_TRY(check_changeable(path, r->shown, r->real, r->root_real));
    QUILLORY_TRY(check_new_names(path, r->shown));
    return open_parent(*r, true, bulk);
  };
  std::optional<ParentDir> dir;
  if (auto opened = checked_parent(); opened) {
    dir.emplace(std::move(*opened));
  } else {
    return std::unexpected(std::move(opened.error()));
  }
  if (bulk != nullptr) {
    bulk->dirs.emplace(parent_path(r->real));
    auto written = write_unsynced(**dir, final_name(r->real), bytes);
    if (written) return true;
    // A file that is there already keeps the replace-by-rename below, so that a
    // crash can never cost its old content.
    if (written.error().code != EEXIST) return std::unexpected(io_error(written.error()));
    // What is there was not looked at: the path is resolved in full, a link followed.
    if (r->final_unseen) {
      r = resolve(path, Follow::kAll, bulk);
      if (!r) return std::unexpected(std::move(r.error()));
      dir.reset();
      auto opened = checked_parent();
      if (!opened) return std::unexpected(std::move(opened.error()));
      dir.emplace(std::move(*opened));
    }
  }
  const std::string_view name = final_name(r->real);
  // As Fs::write_atomic_at, with the caller's last look between the durable
  // temporary file and the rename that puts it in place.
  auto temp = fs_.write_temp_at(**dir, name, bytes, true);
  if (!temp) return std::unexpected(io_error(temp.error()));
  const std::string temp_path = platform::join_path((*dir)->path, *temp);
  const auto discard = [&] {
    if (fs_.remove_at((*dir)->handle, *temp, false)) fs_.leftovers().settled(temp_path);
  };
  if (before_replace) {
    if (auto ok = before_replace(); !ok) {
      discard();
      return std::unexpected(std::move(ok.error()));
    }
  }
  if (auto moved = fs_.rename_at((*dir)->handle, *temp, (*dir)->handle, name,
                                 platform::RenameMode::kReplace);
      !moved) {
    discard();
    return std::unexpected(io_error(platform::FsError{moved.error().code, r->real}));
  }
  fs_.leftovers().settled(temp_path);
  if (auto synced = fs_.sync((*dir)->handle); !synced) {
    return std::unexpected(io_error(platform::FsError{synced.error().code, (*dir)->path}));
  }
  return true;
}

platform::FsResult<void> FsProvider::write_unsynced(const platform::OpenDir& dir,
                                                    std::string_view name,
                                                    std::string_view bytes) const {
  const auto failed = [&](int code) {
    return std::unexpected(platform::FsError{code, platform::join_path(dir.path, name)});
  };
  auto handle = fs_.create_new_at(dir.handle, name, std::nullopt);
  if (!handle) return failed(handle.error().code);
  auto step = fs_.write(*handle, bytes);
  auto closed = fs_.close(*handle);
  if (step && !closed) step = std::move(closed);
  // A torn new file must not stay behind looking like a written one.
  if (!step) {
    (void)fs_.remove_at(dir.handle, name, false);
    return failed(step.error().code);
  }
  return {};
}

FsProvider::BulkImport* FsProvider::bulk_import_of_this_thread() const {
  std::lock_guard lock(bulk_mutex_);
  auto it = bulk_.find(std::this_thread::get_id());
  // unordered_map keeps its elements in place, and only this thread removes its
  // own record, so the pointer outlives the lock.
  return it == bulk_.end() ? nullptr : &it->second;
}

namespace {

constexpr int kStagingNameAttempts = 8;

std::string staging_name() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}{:016x}", kImportStagingPrefix, rng());
}

}  // namespace

StorageResult<std::string> FsProvider::begin_bulk_import(std::string_view target) const {
  if (bulk_import_of_this_thread() != nullptr) {
    return std::unexpected(StorageError::message("An import is running on this thread already"));
  }
  auto r = resolve(target, Follow::kNotFinal);
  if (!r) return std::unexpected(std::move(r.error()));
  QUILLORY_TRY(check_changeable(target, r->shown, r->real, r->root_real));
  QUILLORY_TRY(check_new_names(target, r->shown));
  auto root_handle = fs_.open_dir(r->root_real);
  if (!root_handle) return std::unexpected(io_error(root_handle.error()));
  const std::string parent(parent_path(r->real));
  auto dir = fs_.open_dir_below(platform::OpenDir{*root_handle, r->root_real},
                                std::string_view(parent).substr(r->root_real.size()), true);
  std::string name;
  std::string staging;
  StorageResult<void> made;
  if (!dir) {
    made = std::unexpected(io_error(dir.error()));
  } else if (fs_.lstat_at(dir->handle, final_name(r->real))) {
    made = std::unexpected(StorageError::already_exists(r->shown));
  } else {
    // Beside the target, so that the final rename stays on one file system; named in
    // the leftover record before it exists, so that a killed import's folder goes at
    // a later start, and a user's folder of a name like it never does.
    for (int attempt = 0;; ++attempt) {
      name = staging_name();
      staging = platform::join_path(parent, name);
      fs_.leftovers().staged(staging);
      auto created = fs_.create_dir_at(dir->handle, name);
      if (created) break;
      fs_.leftovers().settled(staging);
      if (created.error().code != EEXIST || attempt + 1 == kStagingNameAttempts) {
        made = std::unexpected(io_error(platform::FsError{created.error().code, staging}));
        break;
      }
    }
  }
  if (dir) (void)fs_.close(dir->handle);
  if (!made) {
    (void)fs_.close(*root_handle);
    return std::unexpected(std::move(made.error()));
  }
  BulkImport bulk{r->root_real, *root_handle, {parent, staging}, staging, r->real, r->shown, {}};
  std::lock_guard guard(bulk_mutex_);
  bulk_.emplace(std::this_thread::get_id(), std::move(bulk));
  return platform::join_path(parent_path(r->shown), name);
}

std::optional<FsProvider::BulkImport> FsProvider::take_bulk_import() const {
  std::lock_guard lock(bulk_mutex_);
  auto node = bulk_.extract(std::this_thread::get_id());
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

void FsProvider::end_bulk_import(BulkImport& bulk, bool remove_staging) const {
  if (bulk.last_dir.handle.id >= 0) (void)fs_.close(bulk.last_dir.handle);
  if (remove_staging) (void)fs_.remove_staged(bulk.staging_real);
  (void)fs_.close(bulk.root_handle);
}

StorageResult<void> FsProvider::abort_bulk_import(std::string_view /*written*/) const {
  if (auto bulk = take_bulk_import()) end_bulk_import(*bulk, true);
  return {};
}

StorageResult<void> FsProvider::finish_bulk_import() const {
  auto bulk = take_bulk_import();
  if (!bulk) return {};
  // One sync of the whole file system writes the new files and folders out in one
  // sweep; syncing each file on its own cost several times as long, each sync
  // waiting on the disk for a few blocks.
  auto synced = fs_.sync_file_system(bulk->root_handle);
  if (!synced) {
    end_bulk_import(*bulk, true);
    return std::unexpected(
        StorageError::io(fmt::format("{}: {}", bulk->root_real, synced.error().message())));
  }
  auto moved =
      fs_.rename_staged(bulk->staging_real, bulk->target_real, platform::RenameMode::kNoReplace);
  if (!moved) {
    end_bulk_import(*bulk, true);
    if (moved.error().code == EEXIST) {
      return std::unexpected(StorageError::already_exists(bulk->target_shown));
    }
    return std::unexpected(io_error(moved.error()));
  }
  // The folder's new name is durable before the import says it is done.
  (void)fs_.sync_dir(parent_path(bulk->target_real));
  end_bulk_import(*bulk, false);
  return {};
}

StorageResult<bool> FsProvider::write_text(std::string_view path, std::string_view text) const {
  return write(path, text);
}

StorageResult<bool> FsProvider::write_bytes(std::string_view path,
                                            std::span<const uint8_t> bytes) const {
  return write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

StorageResult<bool> FsProvider::remove_file(std::string_view path) const {
  // A link is removed itself, wherever it points.
  auto r = resolve(path, Follow::kNotFinal);
  if (!r) return std::unexpected(std::move(r.error()));
  QUILLORY_TRY(check_changeable(path, r->shown, r->real, r->root_real));
  auto dir = open_parent(*r, false);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto removed = fs_.remove_at((*dir)->handle, final_name(r->real), false);
  if (!removed) return std::unexpected(io_error(platform::FsError{removed.error().code, r->real}));
  // The file is gone; a metadata row left behind is harmless (it is dropped
  // when another entry takes the path) and must not turn success into failure.
  (void)metadata_->remove(r->shown);
  follow_notes(r->shown, std::nullopt);
  return true;
}

StorageResult<bool> FsProvider::is_file(std::string_view path) const {
  auto r = resolve(path, Follow::kAll);
  // A path outside the vault is refused as by every file command; one that cannot be
  // followed (a dangling link) is no file.
  if (!r && r.error().kind == ErrorKind::kInvalidPath) return std::unexpected(std::move(r.error()));
  if (!r) return false;
  auto st = fs_.stat(r->real);
  return st && st->type == platform::FileType::kRegular;
}

StorageResult<DirListing> FsProvider::list_directory(std::string_view path) const {
  return listing(path, EntryText::kRead);
}

StorageResult<DirListing> FsProvider::list_entries(std::string_view path) const {
  return listing(path, EntryText::kLeftOut);
}

StorageResult<DirListing> FsProvider::listing(std::string_view path, EntryText text) const {
  auto r = resolve(path, Follow::kAll);
  if (!r) return std::unexpected(std::move(r.error()));
  auto entries = fs_.list_dir(r->real);
  if (!entries) return std::unexpected(io_error(entries.error()));
  const bool at_root = r->shown == root_norm_;
  std::erase_if(*entries, [&](const platform::DirEntry& e) {
    // JSON cannot carry a name that is not UTF-8, and no later call could name it.
    return (at_root && (e.name == kImagesFolder || e.name == kVaultHiddenFolder)) ||
           !platform::is_valid_utf8(e.name);
  });

  std::vector<std::optional<FileEntry>> slots(entries->size());
  platform::parallel_for(slots.size(), 0, [&](size_t i) {
    const platform::DirEntry& e = (*entries)[i];
    auto entry = describe_inside(fs_, r->root_real, platform::join_path(r->real, e.name),
                                 platform::join_path(r->shown, e.name), e.type, text);
    // An entry that vanished or cannot be described is left out, not fatal.
    if (entry) slots[i] = std::move(*entry);
  });
  DirListing out;
  out.files.reserve(slots.size());
  for (auto& slot : slots) {
    if (slot) out.files.push_back(std::move(*slot));
  }
  return out;
}

StorageResult<FileEntry> FsProvider::file_info(std::string_view path) const {
  auto r = resolve(path, Follow::kAll);
  if (!r) return std::unexpected(std::move(r.error()));
  auto st = fs_.stat(r->real);
  if (!st) return std::unexpected(read_metadata_error(st.error()));
  return describe(fs_, r->real, r->shown, *st);
}

StorageResult<bool> FsProvider::create_dir_all(std::string_view path) const {
  auto r = resolve(path, Follow::kAll);
  if (!r) return std::unexpected(std::move(r.error()));
  // The root exists: asking for it changes nothing.
  if (r->shown != root_norm_) QUILLORY_TRY(check_changeable(path, r->shown, r->real, r->root_real));
  QUILLORY_TRY(check_new_names(path, r->shown));
  BulkImport* bulk = bulk_import_of_this_thread();
  auto made = open_dir(r->root_real, r->real, true, bulk);
  if (!made) return std::unexpected(std::move(made.error()));
  if (bulk != nullptr) bulk->dirs.insert(std::move(r->real));
  return true;
}

StorageResult<bool> FsProvider::move_to(const Resolved& from, std::string shown_to,
                                        std::string real_to) const {
  // Noted first, so that a crash after the entry moved leaves its metadata findable.
  const std::optional<std::string> note = metadata_->note_move(from.shown, shown_to);
  // Both folders opened down from the root without following links, and never
  // replace: a rename onto an existing note would silently destroy it.
  auto from_dir = open_parent(from, false);
  auto to_dir = open_dir(from.root_real, parent_path(real_to), false);
  if (!from_dir || !to_dir) {
    metadata_->forget_move(note);
    return std::unexpected(std::move(!from_dir ? from_dir.error() : to_dir.error()));
  }
  auto moved = fs_.rename_at((*from_dir)->handle, final_name(from.real), (*to_dir)->handle,
                             final_name(real_to), platform::RenameMode::kNoReplace);
  if (!moved) {
    moved.error().path = moved.error().code == EEXIST ? real_to : from.real;
    metadata_->forget_move(note);
    if (moved.error().code == EEXIST) {
      return std::unexpected(StorageError::already_exists(std::move(shown_to)));
    }
    return std::unexpected(io_error(moved.error()));
  }
  // The entry has moved; the metadata follows as best it can. Its failure must
  // not report the completed move as failed (the note then stays, and the next
  // opening of the store tries again).
  if (metadata_->rename(from.shown, shown_to)) metadata_->forget_move(note);
  follow_notes(from.shown, shown_to);
  return true;
}

StorageResult<bool> FsProvider::rename_entry(std::string_view path,
                                             std::string_view new_name) const {
  if (auto reason = invalid_name_reason(new_name)) {
    return std::unexpected(StorageError::invalid_path(std::string(new_name), *reason));
  }
  auto r = resolve(path, Follow::kNotFinal);
  if (!r) return std::unexpected(std::move(r.error()));
  QUILLORY_TRY(check_changeable(path, r->shown, r->real, r->root_real));
  std::string shown_to = platform::join_path(parent_path(r->shown), new_name);
  std::string real_to = platform::join_path(parent_path(r->real), new_name);
  QUILLORY_TRY(check_changeable(shown_to, shown_to, real_to, r->root_real));
  return move_to(*r, std::move(shown_to), std::move(real_to));
}

StorageResult<bool> FsProvider::move_entry(std::string_view path, std::string_view dest_dir) const {
  auto r = resolve(path, Follow::kNotFinal);
  if (!r) return std::unexpected(std::move(r.error()));
  QUILLORY_TRY(check_changeable(path, r->shown, r->real, r->root_real));
  auto dest = resolve(dest_dir, Follow::kAll);
  if (!dest) return std::unexpected(std::move(dest.error()));
  const std::string_view name = final_name(r->shown);
  std::string shown_to = platform::join_path(dest->shown, name);
  std::string real_to = platform::join_path(dest->real, name);
  QUILLORY_TRY(check_changeable(dest_dir, shown_to, real_to, dest->root_real));
  return move_to(*r, std::move(shown_to), std::move(real_to));
}

StorageResult<bool> FsProvider::delete_dir_all(std::string_view path) const {
  auto r = resolve(path, Follow::kNotFinal);
  if (!r) return std::unexpected(std::move(r.error()));
  QUILLORY_TRY(check_changeable(path, r->shown, r->real, r->root_real));
  auto dir = open_parent(*r, false);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto removed = fs_.remove_all_at(**dir, final_name(r->real));
  if (!removed) return std::unexpected(io_error(removed.error()));
  (void)metadata_->remove_tree(r->shown);
  follow_notes(r->shown, std::nullopt);
  return true;
}

StorageInfo FsProvider::backend_info() const {
  return StorageInfo{"filesystem", false, false, false, root_};
}

StorageResult<std::optional<FileItemMetadata>> FsProvider::get_item_metadata(
    std::string_view path) const {
  auto r = resolve(path, Follow::kNotFinal);
  if (!r) return std::unexpected(std::move(r.error()));
  return metadata_->get(r->shown);
}

StorageResult<void> FsProvider::set_item_metadata(std::string_view path,
                                                  const FileItemMetadata& metadata) const {
  auto r = resolve(path, Follow::kNotFinal);
  if (!r) return std::unexpected(std::move(r.error()));
  return metadata_->set(r->shown, metadata);
}

std::shared_ptr<FsProvider> open_fs_provider(std::string vault_root, platform::Fs& fs,
                                             std::ostream& diagnostics) {
  auto store = FsMetadataStore::open(vault_root, fs, diagnostics);
  return std::make_shared<FsProvider>(std::move(vault_root), fs, std::move(store));
}

}  // namespace quillory::storage
