// libFuzzer target for the rules that judge hostile archives: the entry-name rules
// and the preflight over a ZIP central directory. The input is read both as a whole
// archive and as a single entry name.
//
// Invariants checked: an accepted name never climbs out (no ".." component, no root,
// no drive); a refusal quotes the name; an archive the preflight accepts holds only
// safe names, no two of them landing on one file, and stays within the limits it
// claims to enforce. The layout reader runs on every archive libzip opens.
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "archive/entry_names.h"
#include "archive/zip_entries.h"
#include "platform/utf8.h"

namespace {

using namespace quillory::archive;

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_parent_component(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

void check_name(std::string_view name) {
  (void)is_ignorable_zip_entry(name);
  const SafeEntryPath r = safe_entry_path(name);
  if (r.ok()) {
    check(r.path == name);
    check(!name.empty() && name[0] != '/' && name[0] != '\\');
    check(!(name.size() >= 2 && name[1] == ':' &&
            ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))));
    check(!has_parent_component(name));
  } else {
    // The message names the entry as text: a name that is not UTF-8 shows decoded.
    const std::string shown = quillory::platform::is_valid_utf8(name)
                                  ? std::string(name)
                                  : quillory::platform::utf8_lossy(name);
    check(name.empty() || std::string_view(r.error).ends_with(shown));
  }
}

// The fuzz input as the archive's file.
class BufferBytes final : public ArchiveBytes {
 public:
  BufferBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read_at(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset > size_ || out.size() > size_ - offset) return false;
    if (!out.empty()) std::memcpy(out.data(), data_ + offset, out.size());
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

void check_archive(const uint8_t* data, size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(data, size, 0, &error);
  if (src == nullptr) return;
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(src);
    zip_error_fini(&error);
    return;
  }
  for (bool refuse_links : {true, false}) {
    const Preflight p = preflight_zip(archive, BufferBytes(data, size), refuse_links);
    check(p.entries <= static_cast<uint64_t>(zip_get_num_entries(archive, 0)));
    if (p.verdict != PreflightVerdict::kOk) continue;
    std::set<std::string> targets;
    check(p.entries <= kMaxZipEntries && p.effective > 0 && p.total <= kMaxZipTotalBytes);
    for (uint64_t i = 0; i < p.entries; ++i) {
      const char* name = zip_get_name(archive, i, 0);
      check(name != nullptr);
      if (is_ignorable_zip_entry(name)) continue;
      check(safe_entry_path(name).ok());
      check(targets.insert(entry_target_key(name)).second ||
            std::string_view(name).ends_with('/') || std::string_view(name).ends_with('\\'));
      check(!refuse_links || !zip_entry_is_symlink(archive, i));
      zip_stat_t st;
      check(zip_stat_index(archive, i, 0, &st) == 0);
      check(!exceeds_zip_ratio(st.size, st.comp_size));
    }
  }
  zip_discard(archive);
  zip_error_fini(&error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_name(std::string_view(reinterpret_cast<const char*>(data), size));
  check_archive(data, size);
  return 0;
}
