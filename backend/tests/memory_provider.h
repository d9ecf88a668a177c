// An in-memory StorageProvider for tests of code that reads or fills a vault through
// the provider interface. Paths are "/"-separated texts; a trailing "/" is ignored.
// Writes to a path listed in `fail_writes` fail with `write_error`; reads of one in
// `fail_reads` and listings of one in `fail_lists` fail with an IO error.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "storage/storage_provider.h"

namespace quillory::testing {

// Files and folders live in two containers under one mutex, both keyed by the full normalized
// path; a folder exists only if it was recorded in dirs_, which writes and create_dir_all do. The
// public fields that steer failures are changed directly, without the mutex, so set them before
// other threads use the provider.
class MemoryProvider : public storage::StorageProvider {
 public:
  using Bytes = std::vector<uint8_t>;

  void add_file(const std::string& path, std::string_view text) {
    // The result is dropped, so a path already listed in fail_writes is silently not added; fill
    // the vault before setting up failures.
    auto r =
        write_bytes(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    (void)r;
  }
  void add_dir(const std::string& path) { (void)create_dir_all(path); }
  std::map<std::string, Bytes> files() const {
    // The copy is made under the lock, so the caller gets a snapshot that later writes do not
    // change.
    std::lock_guard lock(mutex_);
    return files_;
  }
  std::set<std::string> dirs() const {
    std::lock_guard lock(mutex_);
    return dirs_;
  }
  // True when anything is stored at or below `path`.
  bool has_anything_at(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const std::string p = norm(path);
    for (const auto& [f, bytes] : files_) {
      // The added slash keeps a sibling with the same beginning out: "/vault2/a" is not below
      // "/vault".
      if (f == p || f.starts_with(p + "/")) return true;
    }
    for (const auto& d : dirs_) {
      if (d == p || d.starts_with(p + "/")) return true;
    }
    return false;
  }
  // Lookups use the path without its trailing slash, so an entry here or in the sets below must be
  // written without one to match.
  std::set<std::string> fail_writes;
  storage::StorageError write_error = storage::StorageError::io("disk full");
  std::set<std::string> fail_reads;
  std::set<std::string> fail_lists;
  std::string backend_name = "filesystem";

  storage::StorageResult<std::string> read_text(std::string_view path) const override {
    // No lock is taken here because read_bytes takes it, and a std::mutex must not be locked twice
    // by the same thread. The bytes are returned as they are, without a check for valid UTF-8.
    auto bytes = read_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
  }
  storage::StorageResult<Bytes> read_bytes(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    // Tested before the lookup, so a listed path reports "unreadable" whether or not the file
    // exists.
    if (fail_reads.count(norm(path))) {
      return std::unexpected(storage::StorageError::io("unreadable"));
    }
    auto it = files_.find(norm(path));
    if (it == files_.end()) return std::unexpected(storage::StorageError::io("no such file"));
    return it->second;
  }
  storage::StorageResult<bool> write_text(std::string_view path,
                                          std::string_view text) const override {
    return write_bytes(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  storage::StorageResult<bool> write_bytes(std::string_view path,
                                           std::span<const uint8_t> bytes) const override {
    std::lock_guard lock(mutex_);
    const std::string p = norm(path);
    // Comes before any change, so a refused write leaves neither the file nor its parent folders
    // behind.
    if (fail_writes.count(p)) return std::unexpected(write_error);
    // Missing parents are created, so a write cannot fail for want of a folder.
    add_parents(p);
    files_[p] = Bytes(bytes.begin(), bytes.end());
    return true;
  }
  storage::StorageResult<bool> remove_file(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    // A missing file gives false rather than an error, and so does a folder's path. The parent
    // folders stay even when they become empty.
    return files_.erase(norm(path)) > 0;
  }
  storage::StorageResult<bool> is_file(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    return files_.count(norm(path)) > 0;
  }
  storage::StorageResult<storage::DirListing> list_directory(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    const std::string p = norm(path);
    // Existence is tested first: a path in fail_lists that was never recorded as a folder reports
    // "no such folder", not "unlistable".
    if (!dirs_.count(p)) return std::unexpected(storage::StorageError::io("no such folder"));
    if (fail_lists.count(p)) return std::unexpected(storage::StorageError::io("unlistable"));
    storage::DirListing out;
    // Keeps direct children only. Listing "/v", the file "/v/a/b.md" leaves the name "a/b.md" and
    // is skipped; the folder "/v/a" arrives from dirs_ instead. It reads files_ and so relies on
    // the lock taken above.
    auto add = [&](const std::string& child, bool is_dir) {
      if (child.size() <= p.size() + 1 || !child.starts_with(p + "/")) return;
      const std::string name = child.substr(p.size() + 1);
      if (name.find('/') != std::string::npos) return;
      storage::FileEntry e;
      e.file_path = child;
      e.file_name = name;
      e.is_dir = is_dir;
      e.is_file = !is_dir;
      if (!is_dir) e.size = files_.at(child).size();
      out.files.push_back(std::move(e));
    };
    // Everything below p sorts between "p/" and "p0" ('0' follows '/'). Children are
    // listed in descending order, so that code relying on a sorted listing shows up.
    const std::string lo = p + "/", hi = p + "0";
    // A reverse iterator refers to the element before its base, so this starts at the last key
    // below hi and ends after the first key not below lo.
    for (auto it = std::make_reverse_iterator(files_.lower_bound(hi));
         it != std::make_reverse_iterator(files_.lower_bound(lo)); ++it) {
      add(it->first, false);
    }
    // Folders follow all files, so the listing as a whole is not in one descending order.
    for (auto it = std::make_reverse_iterator(dirs_.lower_bound(hi));
         it != std::make_reverse_iterator(dirs_.lower_bound(lo)); ++it) {
      add(*it, true);
    }
    return out;
  }
  storage::StorageResult<storage::DirListing> search(std::string_view,
                                                     std::string_view) const override {
    // A search succeeds with no hits whatever is stored, so code that depends on results cannot be
    // tested with this provider.
    return storage::DirListing{};
  }
  storage::StorageResult<storage::FileEntry> file_info(std::string_view) const override {
    return std::unexpected(storage::StorageError::message("not supported"));
  }
  storage::StorageResult<bool> create_dir_all(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    const std::string p = norm(path);
    // add_parents records only what stands before a slash, so a dummy last part is needed to
    // include the folder itself: "/v/a" becomes "/v/a/x", which records "/v" and "/v/a".
    add_parents(p + "/x");
    return true;
  }
  storage::StorageResult<bool> rename_entry(std::string_view, std::string_view) const override {
    return std::unexpected(storage::StorageError::message("not supported"));
  }
  storage::StorageResult<bool> move_entry(std::string_view, std::string_view) const override {
    return std::unexpected(storage::StorageError::message("not supported"));
  }
  storage::StorageResult<bool> delete_dir_all(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    const std::string p = norm(path);
    // Removes what lies below the folder; a file stored at exactly this path stays. Deleting a
    // folder that does not exist also succeeds.
    std::erase_if(files_, [&](const auto& f) { return f.first.starts_with(p + "/"); });
    std::erase_if(dirs_, [&](const auto& d) { return d == p || d.starts_with(p + "/"); });
    return true;
  }
  storage::StorageInfo backend_info() const override {
    storage::StorageInfo info;
    info.name = backend_name;
    return info;
  }
  void flush() const override {}
  storage::StorageResult<std::optional<storage::FileItemMetadata>> get_item_metadata(
      std::string_view) const override {
    // An empty optional means no metadata, which is a success; set_item_metadata discards its
    // input, so nothing set there can be read back.
    return std::optional<storage::FileItemMetadata>();
  }
  storage::StorageResult<void> set_item_metadata(std::string_view,
                                                 const storage::FileItemMetadata&) const override {
    return {};
  }

 private:
  static std::string norm(std::string_view path) {
    // Strips repeated trailing slashes but keeps a lone "/". Doubled slashes inside the path are
    // not merged, so "/v//a" and "/v/a" are different keys.
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  }
  // REQUIRES: mutex_ held.
  void add_parents(const std::string& path) const {
    // Starting at 1 skips the leading slash, which would otherwise record an empty folder name.
    // For "/v/a/b.md" it records "/v" and "/v/a", and the set absorbs repeats.
    for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1)) {
      dirs_.insert(path.substr(0, i));
    }
  }

  // Mutable because the interface declares its writing methods const, and they change these
  // containers.
  mutable std::mutex mutex_;
  mutable std::map<std::string, Bytes> files_;
  mutable std::set<std::string> dirs_;
};

}  // namespace quillory::testing
