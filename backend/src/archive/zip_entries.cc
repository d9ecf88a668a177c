/*
 * Judges a ZIP archive from its recorded names, sizes and attributes. preflight_zip tests the
 * entry count and byte layout first, then walks the entries once, filling one Preflight whose
 * verdict stays kOk unless a test fails. After an early return the totals cover only the entries
 * reached, so callers must look at the verdict before using them.
 */
#include "archive/zip_entries.h"

#include <unordered_map>
#include <utility>

#include "archive/entry_names.h"
#include "platform/utf8.h"

namespace quillory::archive {
namespace {

constexpr uint8_t kOpsysUnix = 3;
// The type is a value within these bits, not a flag: a regular file's 0100000 shares a bit with
// 0120000, hence mask and compare.
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kSymlinkType = 0120000;

// A wrapped sum could fall back below the size limit; a saturated one stays above it.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

std::string zip_error_text(zip_t* archive) {
  const char* text = libzip().strerror(archive);
  return text != nullptr ? text : "unknown zip error";
}

std::string zip_file_error_text(zip_file_t* file) {
  const char* text = libzip().file_strerror(file);
  return text != nullptr ? text : "unknown zip error";
}

bool zip_entry_is_symlink(zip_t* archive, uint64_t index) {
  uint8_t opsys = 0;
  uint32_t attributes = 0;
  if (libzip().file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
    return false;
  if (opsys != kOpsysUnix || attributes == 0) return false;
  return ((attributes >> 16) & kFileTypeMask) == kSymlinkType;
}

bool exceeds_zip_ratio(uint64_t size, uint64_t compressed) {
  if (size <= kRatioFreeBytes) return false;
  // Whole-number division: 10099 bytes from 100 give 100 and pass, 10100 give 101 and fail. A
  // compressed size of 0 counts as 1 to avoid dividing by zero.
  return size / (compressed == 0 ? 1 : compressed) > kMaxZipRatio;
}

Preflight preflight_zip(zip_t* archive, const ArchiveBytes& bytes, bool refuse_links) {
  Preflight out;
  const zip_int64_t count = libzip().get_num_entries(archive, 0);
  out.entries = count < 0 ? 0 : static_cast<uint64_t>(count);
  if (out.entries == 0) {
    out.verdict = PreflightVerdict::kEmpty;
    return out;
  }
  if (out.entries > kMaxZipEntries) {
    out.verdict = PreflightVerdict::kTooManyEntries;
    return out;
  }
  if (std::string fault = entry_layout_fault(bytes, out.entries); !fault.empty()) {
    out.verdict = PreflightVerdict::kInvalidZip;
    out.detail = std::move(fault);
    return out;
  }
  // The counted entries by where they land, and whether each is a folder.
  std::unordered_map<std::string, std::pair<std::string, bool>> targets;
  bool encrypted = false;
  for (uint64_t i = 0; i < out.entries; ++i) {
    // Opening the entry raw locates and checks its local header without inflating.
    zip_file_t* raw = libzip().fopen_index(archive, i, ZIP_FL_ENCRYPTED);
    zip_stat_t st;
    libzip().stat_init(&st);
    if (raw == nullptr || libzip().stat_index(archive, i, 0, &st) != 0) {
      out.verdict = PreflightVerdict::kInvalidZip;
      // The text is fetched before closing `raw`, while the failed call's error is still the
      // archive's last.
      out.detail = zip_error_text(archive);
      if (raw != nullptr) libzip().fclose(raw);
      return out;
    }
    libzip().fclose(raw);
    const std::string_view name = st.name != nullptr ? st.name : "";
    // Clutter must still open properly, but its name, size and encryption are not judged.
    if (is_ignorable_zip_entry(name)) continue;
    SafeEntryPath safe = safe_entry_path(name);
    if (!safe.ok() || (refuse_links && zip_entry_is_symlink(archive, i))) {
      out.verdict = PreflightVerdict::kZipSlip;
      out.path = platform::utf8_lossy(name);
      out.detail = safe.ok() ? "symbolic link entry" : std::move(safe.error);
      return out;
    }
    const bool folder = name.ends_with('/') || name.ends_with('\\');
    auto [seen, fresh] = targets.try_emplace(entry_target_key(name), std::string(name), folder);
    // Only a folder repeating a folder is harmless; two files, or a file and a folder, with one
    // key are refused.
    if (!fresh && !(folder && seen->second.second)) {
      out.verdict = PreflightVerdict::kInvalidZip;
      out.detail = "zip entries " + seen->second.first + " and " + std::string(name) +
                   " would write the same file";
      return out;
    }
    out.total = saturating_add(out.total, st.size);
    if (out.total > kMaxZipTotalBytes) {
      out.verdict = PreflightVerdict::kTooLarge;
      return out;
    }
    if (exceeds_zip_ratio(st.size, st.comp_size)) {
      out.verdict = PreflightVerdict::kBombRatio;
      out.path = std::string(name);
      out.ratio = st.size / (st.comp_size == 0 ? 1 : st.comp_size);
      return out;
    }
    if (st.encryption_method != ZIP_EM_NONE) encrypted = true;
    ++out.effective;
  }
  // Encryption implies a counted entry, so this order never hides an empty archive.
  if (encrypted) {
    out.verdict = PreflightVerdict::kEncrypted;
  } else if (out.effective == 0) {
    out.verdict = PreflightVerdict::kEmpty;
  }
  return out;
}

}  // namespace quillory::archive
