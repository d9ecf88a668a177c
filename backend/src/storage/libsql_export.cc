// Export of the database vault to a folder of the file system, so that the
// vault can be opened as a folder vault: the tree with its stored bytes, and
// the pasted images out of the blob store.
//
// The rows come from the database and may have been written by anything, so
// every destination is built from names that are each one plain entry name,
// and every folder on the way is checked not to be a symbolic link before the
// export goes through it.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/text.h"
#include "storage/libsql_internal.h"

namespace quillory::storage {

using libsql::database_error;

namespace {

// Why an entry was not written: left out on purpose, or a failed system call.
struct Miss {
  bool failed = false;
  std::string text;
};

Miss link_in_the_way() { return Miss{false, "a symbolic link is in the way"}; }
Miss failure(int err) { return Miss{true, platform::errno_text(err)}; }

std::string joined(std::span<const std::string> parts) {
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out;
}

// The export's target folder. It is created on the first write only, so an
// empty vault leaves nothing behind. Nothing is written into `guarded` (the
// folder of the vault's own database, which an export into the vault folder
// would otherwise reach through a stored ".quillory" folder).
//
// With `replaced`, nothing is written: the folder only collects the files that the
// export would write over with other bytes (paths below the target).
class TargetFolder {
 public:
  TargetFolder(platform::Fs& fs, std::string_view root, std::string guarded,
               std::vector<std::string>* replaced)
      : fs_(fs), root_(root), guarded_(std::move(guarded)), replaced_(replaced) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  }

  // Makes the folder at `parts` and its missing parents; answers how many it
  // had to create.
  std::expected<uint32_t, Miss> make_dirs(std::span<const std::string> parts) {
    if (!real_root_) {
      // The target itself is the user's choice and may be reached through a
      // link; only what lies below it is checked.
      if (replaced_ == nullptr) {
        auto made = fs_.create_dirs(root_);
        if (!made) return std::unexpected(failure(made.error().code));
      }
      auto real = fs_.canonical(root_);
      if (!real && !(replaced_ != nullptr && real.error().code == ENOENT)) {
        return std::unexpected(failure(real.error().code));
      }
      real_root_ = real ? std::move(*real) : root_;
    }
    uint32_t created = 0;
    for (size_t n = 1; n <= parts.size(); ++n) {
      const std::string rel = joined(parts.first(n));
      const std::string path = root_ + rel;
      if (real_dirs_.contains(path)) continue;
      if (is_guarded(rel)) return std::unexpected(guarded_in_the_way());
      auto st = fs_.lstat(path);
      if (st) {
        if (st->type == platform::FileType::kSymlink) return std::unexpected(link_in_the_way());
        if (st->type != platform::FileType::kDirectory) return std::unexpected(failure(ENOTDIR));
      } else if (st.error().code == ENOENT) {
        if (replaced_ == nullptr) {
          auto made = fs_.create_dir(path);
          if (!made) return std::unexpected(failure(made.error().code));
        }
        ++created;
      } else {
        return std::unexpected(failure(st.error().code));
      }
      real_dirs_.insert(path);
    }
    return created;
  }

  // Writes the file at `parts`, making its folders first (counted into
  // `dirs_made`). A file already there is replaced by rename, so it is never
  // left torn; a new file is written in place, and removed again when that
  // fails half way.
  std::expected<void, Miss> write_file(std::span<const std::string> parts, std::string_view bytes,
                                       uint32_t& dirs_made) {
    auto made = make_dirs(parts.first(parts.size() - 1));
    if (!made) return std::unexpected(std::move(made.error()));
    dirs_made += *made;
    if (is_guarded(joined(parts))) return std::unexpected(guarded_in_the_way());
    const std::string path = root_ + joined(parts);
    auto st = fs_.lstat(path);
    if (st) {
      if (st->type == platform::FileType::kSymlink) return std::unexpected(link_in_the_way());
      if (st->type == platform::FileType::kDirectory) return std::unexpected(failure(EISDIR));
      if (replaced_ != nullptr) {
        auto now = fs_.read_file(path, UINT64_MAX, st->size);
        if (!now || *now != bytes) replaced_->push_back(joined(parts).substr(1));
        return {};
      }
      auto replaced = fs_.write_atomic(path, bytes);
      if (!replaced) return std::unexpected(failure(replaced.error().code));
      return {};
    }
    if (st.error().code != ENOENT) return std::unexpected(failure(st.error().code));
    if (replaced_ != nullptr) return {};
    auto handle = fs_.create_new(path, std::nullopt);
    if (!handle) return std::unexpected(failure(handle.error().code));
    auto written = fs_.write(*handle, bytes);
    auto closed = fs_.close(*handle);
    if (written && !closed) written = std::move(closed);
    if (!written) {
      (void)fs_.remove_file(path);
      return std::unexpected(failure(written.error().code));
    }
    return {};
  }

 private:
  // True when the entry at `rel` below the target is the guarded folder or
  // lies in it. No link below the target is followed, so the target's own
  // resolved path and `rel` are where the entry really is.
  bool is_guarded(std::string_view rel) const {
    if (guarded_.empty()) return false;
    const std::string real = *real_root_ + std::string(rel);
    return real == guarded_ || real.starts_with(guarded_ + "/");
  }

  static Miss guarded_in_the_way() {
    return Miss{false, "it would write into the vault's database folder"};
  }

  platform::Fs& fs_;
  std::string root_;
  const std::string guarded_;
  std::vector<std::string>* const replaced_;   // the plan, when only planning
  std::optional<std::string> real_root_;       // once the target exists
  std::unordered_set<std::string> real_dirs_;  // checked to be folders, not links
};

struct TreeRow {
  int64_t id = 0;
  std::optional<int64_t> parent;
  std::string name;
  bool is_dir = false;
  bool is_text = false;
  uint64_t size = 0;
  int64_t updated_secs = 0;
};

// Where a row goes below the target: its names from the root down, or why it
// cannot go anywhere safe.
struct Placement {
  std::vector<std::string> parts;
  std::optional<std::string> refusal;
};

Placement place(const TreeRow& row, const std::unordered_map<int64_t, const TreeRow*>& by_id) {
  Placement out;
  const TreeRow* at = &row;
  for (size_t steps = 0;; ++steps) {
    if (steps > by_id.size()) return {{}, "its folders form a loop"};
    if (auto bad = bad_entry_name(at->name)) {
      return {{}, fmt::format("stored name '{}': {}", at->name, *bad)};
    }
    if (at != &row && !at->is_dir) return {{}, "it lies below a file"};
    out.parts.push_back(at->name);
    if (!at->parent) break;
    const auto parent = by_id.find(*at->parent);
    if (parent == by_id.end()) return {{}, "its folder is missing"};
    at = parent->second;
  }
  std::reverse(out.parts.begin(), out.parts.end());
  return out;
}

SqlResult<std::vector<TreeRow>> load_rows(const Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT id, parent_id, name, kind, coalesce(mime_type, ''), size, "
      "coalesce(CAST(strftime('%s', updated_at) AS INTEGER), 0) FROM files ORDER BY id");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<TreeRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    TreeRow row;
    row.id = stmt->column_int64(0);
    if (!stmt->column_is_null(1)) row.parent = stmt->column_int64(1);
    row.name = stmt->column_text(2);
    row.is_dir = stmt->column_text(3) == "dir";
    row.is_text = stmt->column_text(4).starts_with("text/");
    row.size = static_cast<uint64_t>(std::max<int64_t>(stmt->column_int64(5), 0));
    row.updated_secs = stmt->column_int64(6);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool is_path_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) ||
         std::string_view("._-~%/").find(c) != std::string_view::npos;
}

// An image that a note shows from the vault's image folder.
struct ImageRef {
  std::vector<std::string> parts;
  std::string hash;
};

// The references "/_images/.../NAME" of a note whose file name carries a
// blob hash, as the editor writes them for pasted images. A reference that
// continues a longer path ("../_images/x", "a/_images/x") is relative to
// the note and not one of these.
void find_image_refs(std::string_view text, std::vector<ImageRef>& out) {
  const std::string needle = "/" + std::string(kImagesFolder) + "/";
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    if (at > 0 && is_path_char(text[at - 1])) continue;
    size_t end = at + 1;
    while (end < text.size() &&
           std::string_view(" \t\r\n)\"'<>?#]|").find(text[end]) == std::string_view::npos) {
      ++end;
    }
    ImageRef ref;
    ref.parts = vault_path_parts(text.substr(at, end - at));
    if (ref.parts.empty()) continue;
    // Only plain names: "_images/../x" or an empty segment is no stored image.
    const std::string_view raw = text.substr(at + 1, end - at - 1);
    if (std::count(raw.begin(), raw.end(), '/') + 1 != static_cast<ptrdiff_t>(ref.parts.size()) ||
        std::any_of(ref.parts.begin(), ref.parts.end(),
                    [](const std::string& p) { return bad_entry_name(p).has_value(); })) {
      continue;
    }
    ref.hash = platform::lower_ascii(extract_blob_hash(ref.parts.back()));
    if (ref.hash.empty()) continue;
    out.push_back(std::move(ref));
  }
}

// The file extension for an image blob written without a name of its own.
std::string_view extension_for(std::string_view mime) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"image/png", "png"},   {"image/jpeg", "jpg"},    {"image/jpg", "jpg"}, {"image/gif", "gif"},
      {"image/webp", "webp"}, {"image/svg+xml", "svg"}, {"image/bmp", "bmp"},
  };
  for (const auto& [type, ext] : kTypes) {
    if (type == mime) return ext;
  }
  return "bin";
}

class Exporter {
 public:
  Exporter(const Connection& conn, const BlobStore& blobs, platform::Fs& fs,
           std::string_view target, std::string guarded, bool plan_only)
      : conn_(conn),
        blobs_(blobs),
        target_(fs, target, std::move(guarded), plan_only ? &report_.replaced : nullptr) {}

  StorageResult<FolderExport> run() {
    auto rows = load_rows(conn_);
    if (!rows) return std::unexpected(database_error(std::move(rows.error())));
    std::unordered_map<int64_t, const TreeRow*> by_id;
    for (const TreeRow& row : *rows) by_id.emplace(row.id, &row);
    std::vector<Placement> placements;
    placements.reserve(rows->size());
    for (const TreeRow& row : *rows) {
      placements.push_back(place(row, by_id));
      // No image is put where a row of the vault goes.
      if (!placements.back().refusal) occupied_.insert(joined(placements.back().parts));
    }

    auto content = conn_.prepare("SELECT data FROM file_content WHERE file_id = ?1");
    if (!content) return std::unexpected(database_error(std::move(content.error())));
    for (size_t i = 0; i < rows->size(); ++i) {
      const TreeRow& row = (*rows)[i];
      const Placement& at = placements[i];
      if (at.refusal) {
        skip(fmt::format("row {} '{}'", row.id, row.name), *at.refusal);
        continue;
      }
      if (row.is_dir) {
        auto made = target_.make_dirs(at.parts);
        if (made) {
          ++report_.dirs_exported;
        } else {
          miss(joined(at.parts), made.error());
        }
        continue;
      }
      content->reset();
      content->bind_int64(1, row.id);
      auto found = content->step();
      if (!found) return std::unexpected(database_error(std::move(found.error())));
      // A file without a content row has nothing to write.
      if (!*found) continue;
      QUILLORY_TRY(export_file(row, at.parts, content->column_blob(0)));
    }
    for (const ImageRef& ref : refs_) export_image(ref.parts, ref.hash, false);
    export_unplaced_blobs();
    return finish();
  }

 private:
  StorageResult<void> export_file(const TreeRow& row, const std::vector<std::string>& parts,
                                  std::vector<uint8_t> bytes) {
    std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (row.is_text) find_image_refs(data, refs_);
    std::optional<Blob> blob;
    if (std::string hash = platform::lower_ascii(extract_blob_hash(row.name)); !hash.empty()) {
      auto read = blobs_.read_blob(hash);
      if (!read && read.error().kind != ErrorKind::kNotFound) {
        miss(joined(parts), Miss{true, read.error().to_display()});
        return {};
      }
      if (read && bytes.empty()) {
        // A promoted image keeps its bytes in the blob store only.
        placed_hashes_.insert(std::move(hash));
        blob = std::move(*read);
        data =
            std::string_view(reinterpret_cast<const char*>(blob->bytes.data()), blob->bytes.size());
      } else if (read && read->bytes == bytes) {
        // The row holds the blob's own picture (an image moved into the database
        // and pasted again since): written here, it needs no second file.
        placed_hashes_.insert(std::move(hash));
      }
    }
    write(parts, data, false);
    return {};
  }

  // Writes the blob `hash` at `parts` unless a row or an earlier image went
  // there. A blob that is gone is a dangling reference when `must_exist` is
  // false, and nothing to report.
  void export_image(const std::vector<std::string>& parts, const std::string& hash,
                    bool must_exist) {
    const std::string path = joined(parts);
    if (occupied_.contains(path)) return;
    auto blob = blobs_.read_blob(hash);
    if (!blob) {
      if (must_exist || blob.error().kind != ErrorKind::kNotFound) {
        miss(path, Miss{true, blob.error().to_display()});
      }
      return;
    }
    occupied_.insert(path);
    placed_hashes_.insert(hash);
    write(parts,
          std::string_view(reinterpret_cast<const char*>(blob->bytes.data()), blob->bytes.size()),
          true);
  }

  // Images that neither a promoted entry nor a note placed: their bytes must
  // not stay behind in the database vault's store.
  void export_unplaced_blobs() {
    auto hashes = blobs_.list_hashes();
    if (!hashes) {
      miss("/" + std::string(kImagesFolder), Miss{true, hashes.error().to_display()});
      return;
    }
    std::sort(hashes->begin(), hashes->end());
    for (const std::string& hash : *hashes) {
      if (placed_hashes_.contains(hash)) continue;
      auto blob = blobs_.read_blob(hash);
      if (!blob) {
        miss("/" + std::string(kImagesFolder) + "/" + hash, Miss{true, blob.error().to_display()});
        continue;
      }
      const std::vector<std::string> parts = {
          std::string(kImagesFolder),
          fmt::format("{}.{}", hash, extension_for(blob->content_type))};
      export_image(parts, hash, true);
    }
  }

  // Folders made for an image that no row names count as exported folders;
  // those of rows are counted with their rows.
  void write(std::span<const std::string> parts, std::string_view data, bool count_dirs) {
    uint32_t dirs_made = 0;
    auto written = target_.write_file(parts, data, dirs_made);
    if (count_dirs) report_.dirs_exported += dirs_made;
    if (written) {
      ++report_.files_exported;
    } else {
      miss(joined(parts), written.error());
    }
  }

  void miss(const std::string& path, const Miss& why) {
    if (why.failed) {
      spdlog::warn("[libsql] export could not write {}: {}", path, why.text);
      failures_.push_back(fmt::format("{}: {}", path, why.text));
    } else {
      skip(path, why.text);
    }
  }

  void skip(const std::string& what, const std::string& why) {
    spdlog::warn("[libsql] export left out {}: {}", what, why);
    report_.skipped.push_back(fmt::format("{}: {}", what, why));
  }

  StorageResult<FolderExport> finish() {
    std::sort(report_.replaced.begin(), report_.replaced.end());
    if (failures_.empty()) return std::move(report_);
    std::string text = "Could not export " + failures_.front();
    if (failures_.size() > 1) {
      text += fmt::format(" (and {} more)", failures_.size() - 1);
    }
    return std::unexpected(StorageError::message(std::move(text)));
  }

  const Connection& conn_;
  const BlobStore& blobs_;
  FolderExport report_;  // before target_, which may collect into it
  TargetFolder target_;
  std::vector<std::string> failures_;
  std::vector<ImageRef> refs_;
  std::unordered_set<std::string> occupied_;       // vault paths written or kept for rows
  std::unordered_set<std::string> placed_hashes_;  // blobs written somewhere already
};

}  // namespace

std::expected<FolderExport, std::string> LibsqlProvider::export_to_directory(
    std::string_view target) const {
  return export_or_plan(target, false);
}

std::expected<FolderExport, std::string> LibsqlProvider::plan_export_to_directory(
    std::string_view target) const {
  return export_or_plan(target, true);
}

std::expected<FolderExport, std::string> LibsqlProvider::export_or_plan(std::string_view target,
                                                                        bool plan_only) const {
  if (!target.starts_with('/')) {
    return std::unexpected(
        StorageError::invalid_path(std::string(target), "not an absolute folder path")
            .to_display());
  }
  // The database's own folder is never written to, wherever the target is.
  const size_t slash = db_path_.rfind('/');
  auto guarded = fs_.canonical(slash == std::string::npos ? "." : db_path_.substr(0, slash));
  if (!guarded) {
    return std::unexpected("Cannot resolve the database folder: " + guarded.error().message());
  }
  // Every entry would be left out there, which would read as an empty vault exported.
  if (platform::is_within(*guarded, platform::resolve_path(fs_, target))) {
    return std::unexpected(StorageError::invalid_path(
                               std::string(target), "the vault's own folder cannot take an export")
                               .to_display());
  }
  auto done = with_connection<FolderExport>([&](const Connection& conn) {
    return Exporter(conn, blobs_, fs_, target, std::move(*guarded), plan_only).run();
  });
  if (!done) return std::unexpected(done.error().to_display());
  return std::move(*done);
}

StorageResult<std::vector<LibsqlProvider::StoredFile>> LibsqlProvider::stored_files() const {
  return with_connection<std::vector<StoredFile>>(
      [](const Connection& conn) -> StorageResult<std::vector<StoredFile>> {
        auto rows = load_rows(conn);
        if (!rows) return std::unexpected(database_error(std::move(rows.error())));
        std::unordered_map<int64_t, const TreeRow*> by_id;
        for (const TreeRow& row : *rows) by_id.emplace(row.id, &row);
        std::vector<StoredFile> out;
        for (const TreeRow& row : *rows) {
          if (row.is_dir) continue;
          const Placement placed = place(row, by_id);
          if (placed.refusal) continue;
          out.push_back({joined(placed.parts).substr(1), row.id, row.size, row.updated_secs});
        }
        return out;
      });
}

}  // namespace quillory::storage
