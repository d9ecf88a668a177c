// An in-memory StorageProvider for the dispatch tests: files in a map, every call recorded,
// a path that makes the next operation throw (to stand for a crash inside a provider
// call) and one whose operations wait while the test holds them (a slow disk).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/storage_provider.h"

namespace quillory::testing {

// The interface's operations are const, so the recorded state is mutable, and one mutex guards it
// because test and dispatch threads meet here. Operations that take a path go through record()
// first and lock mu_ for their own work only afterwards: record() takes the same non-recursive
// mutex.
class RecordingProvider final : public storage::StorageProvider {
 public:
  using StorageError = storage::StorageError;
  template <class T>
  using Result = storage::StorageResult<T>;

  // Calls as "op path[ arg]", in order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    // A copy, so the caller can walk through it while other threads still append.
    return calls_;
  }
  // Seeds a file without adding a line to calls(); has() likewise looks without being recorded.
  void put(const std::string& path, const std::string& text) {
    std::lock_guard lock(mu_);
    files_[path] = text;
  }
  bool has(const std::string& path) const {
    std::lock_guard lock(mu_);
    return files_.contains(path);
  }
  int flushes() const {
    std::lock_guard lock(mu_);
    return flushes_;
  }

  static constexpr std::string_view kThrowPath = "/vault/throws.md";
  static constexpr std::string_view kHeldPath = "/vault/held.md";

  // From hold() until release(), an operation on kHeldPath waits.
  void hold() {
    // Call this before the operation starts: one that is already past record() is not stopped.
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    // Held operations and wait_held() sleep on the same condition variable, so waking a single
    // sleeper could pick the wrong one.
    held_cv_.notify_all();
  }
  // Waits until an operation waits on kHeldPath; false when none does within 10 s.
  bool wait_held() const {
    std::unique_lock lock(mu_);
    // The predicate is tested before the first sleep, so an operation that arrived earlier counts
    // at once. Sleeping gives up mu_, which the operation needs to raise waiting_.
    return held_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ > 0; });
  }

  Result<std::string> read_text(std::string_view path) const override {
    record("read_text", path);
    std::lock_guard lock(mu_);
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::unexpected(StorageError::not_found(std::string(path)));
    return it->second;
  }
  Result<std::vector<uint8_t>> read_bytes(std::string_view path) const override {
    // A byte read therefore shows up as "read_text" in calls(), and the throwing and held paths
    // act on it too.
    auto text = read_text(path);
    if (!text) return std::unexpected(text.error());
    return std::vector<uint8_t>(text->begin(), text->end());
  }
  Result<bool> write_text(std::string_view path, std::string_view text) const override {
    record("write_text", path, text);
    std::lock_guard lock(mu_);
    files_[std::string(path)] = std::string(text);
    return true;
  }
  Result<bool> write_bytes(std::string_view path, std::span<const uint8_t> bytes) const override {
    // The size is logged in place of the content: three bytes written to /v/a give "write_bytes
    // /v/a 3".
    record("write_bytes", path, std::to_string(bytes.size()));
    std::lock_guard lock(mu_);
    files_[std::string(path)] = std::string(bytes.begin(), bytes.end());
    return true;
  }
  Result<bool> remove_file(std::string_view path) const override {
    // Only the call is noted. The file stays in files_, so has() still finds it; rename, move and
    // folder deletion leave the map alone as well.
    record("remove_file", path);
    return true;
  }
  Result<bool> is_file(std::string_view path) const override {
    record("is_file", path);
    std::lock_guard lock(mu_);
    return files_.contains(std::string(path));
  }
  Result<storage::DirListing> list_directory(std::string_view path) const override {
    record("list_directory", path);
    return storage::DirListing{};
  }
  Result<storage::DirListing> search(std::string_view path, std::string_view query) const override {
    record("search", path, query);
    return storage::DirListing{};
  }
  // Answers "not found" for every path, those given to put() included.
  Result<storage::FileEntry> file_info(std::string_view path) const override {
    record("file_info", path);
    return std::unexpected(StorageError::not_found(std::string(path)));
  }
  Result<bool> create_dir_all(std::string_view path) const override {
    record("create_dir_all", path);
    return true;
  }
  Result<bool> rename_entry(std::string_view path, std::string_view name) const override {
    record("rename_entry", path, name);
    return true;
  }
  // A source whose name holds "fail" cannot be moved.
  Result<bool> move_entry(std::string_view path, std::string_view dest) const override {
    record("move_entry", path, dest);
    // The whole source path is searched, so "fail" in a folder name counts too. The refused move
    // is already in calls().
    if (path.find("fail") != std::string_view::npos) {
      return std::unexpected(StorageError::not_found(std::string(path)));
    }
    return true;
  }
  Result<bool> delete_dir_all(std::string_view path) const override {
    record("delete_dir_all", path);
    return true;
  }
  storage::StorageInfo backend_info() const override {
    return {"filesystem", false, false, false, "/vault"};
  }
  void flush() const override {
    // Flushes are counted apart and never appear in calls().
    std::lock_guard lock(mu_);
    ++flushes_;
  }
  Result<std::optional<storage::FileItemMetadata>> get_item_metadata(
      std::string_view path) const override {
    record("get_item_metadata", path);
    std::lock_guard lock(mu_);
    auto it = meta_.find(std::string(path));
    // Missing metadata is a success with an empty optional, unlike a missing file in read_text().
    if (it == meta_.end()) return std::optional<storage::FileItemMetadata>();
    return it->second;
  }
  Result<void> set_item_metadata(std::string_view path,
                                 const storage::FileItemMetadata& m) const override {
    record("set_item_metadata", path,
           m.description.value_or("<none>") + "|" + m.summary.value_or("<none>"));
    std::lock_guard lock(mu_);
    meta_[std::string(path)] = m;
    return {};
  }

 private:
  void record(std::string_view op, std::string_view path, std::string_view arg = {}) const {
    // Thrown before the line is added, so a crashed call leaves nothing in calls().
    if (path == kThrowPath) throw std::runtime_error("provider crashed");
    std::unique_lock lock(mu_);
    if (path == kHeldPath) {
      ++waiting_;
      held_cv_.notify_all();
      // The wait gives up mu_, so release(), calls() and operations on other paths go on
      // meanwhile. The line is added only after the release, which puts a held call behind those
      // that finished while it waited.
      held_cv_.wait(lock, [&] { return !held_; });
      --waiting_;
    }
    std::string line = std::string(op) + " " + std::string(path);
    // An empty argument is dropped with its space, so writing "" to /v/a logs just "write_text
    // /v/a".
    if (!arg.empty()) line += " " + std::string(arg);
    calls_.push_back(std::move(line));
  }

  mutable std::mutex mu_;
  mutable std::map<std::string, std::string> files_;
  mutable std::map<std::string, storage::FileItemMetadata> meta_;
  mutable std::vector<std::string> calls_;
  mutable int flushes_ = 0;
  mutable std::condition_variable held_cv_;
  mutable bool held_ = false;
  mutable int waiting_ = 0;
};

}  // namespace quillory::testing
