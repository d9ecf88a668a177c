// Reading the central directory of a ZIP archive through libzip, and the preflight
// that judges a whole archive before anything of it is written anywhere.
//
// libzip trusts an archive far more than we do: it hands back more bytes than an
// entry declares and accepts names such as "../x". Every limit and name check is
// therefore made here, on the sizes and names that the central directory records.
//
// Free of <expected> so that the fuzz target can compile it with clang (see
// entry_names.h). Thread rule: a zip_t is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/libzip.h"
#include "archive/zip_layout.h"

namespace quillory::archive {

// Limits of an archive that we unpack. Archives past them are refused whole.
inline constexpr uint64_t kMaxZipEntries = 50000;
inline constexpr uint64_t kMaxZipTotalBytes = 524288000;  // 500 MiB
inline constexpr uint64_t kMaxZipRatio = 100;
// Entries up to this size are too small for their ratio to mean anything.
inline constexpr uint64_t kRatioFreeBytes = 1024;

// libzip's message for the archive's last error.
std::string zip_error_text(zip_t* archive);
std::string zip_file_error_text(zip_file_t* file);

// True when the entry was written on Unix (host 3) with non-zero external attributes
// whose upper 16 bits give the file type of a symbolic link.
bool zip_entry_is_symlink(zip_t* archive, uint64_t index);

// The ratio test of one entry: true when an entry of `size` bytes compressed to
// `compressed` bytes counts as a decompression bomb.
bool exceeds_zip_ratio(uint64_t size, uint64_t compressed);

enum class PreflightVerdict {
  kOk,
  kInvalidZip,      // `detail`: the reader's text
  kEmpty,           // no entries, or only clutter
  kTooManyEntries,  // more than kMaxZipEntries entries, clutter included
  kZipSlip,         // `path`: the name; `detail`: the refusal message
  kTooLarge,        // `total`: the running total that passed the limit
  kBombRatio,       // `path`, `ratio`
  kEncrypted,       // a counted entry is encrypted
};

struct Preflight {
  PreflightVerdict verdict = PreflightVerdict::kOk;
  std::string path;
  std::string detail;
  uint64_t entries = 0;    // every entry of the archive
  uint32_t effective = 0;  // entries that are not clutter
  uint64_t total = 0;      // recorded uncompressed bytes of the counted entries
  uint64_t ratio = 0;
};

// Checks every entry in archive order, reading only the central directory and each
// entry's local header; nothing is decompressed. The first failing test decides,
// except that encryption is reported only once every other test has passed. Entries
// that share bytes of `bytes` (the archive's file), and two entries that would
// write the same file (see entry_target_key), make the archive kInvalidZip: either
// would unpack more, or other, data than the archive's entries say one by one.
// With `refuse_links`, symbolic-link entries are refused like unsafe names: a vault
// holds no links, and a link that points out of the target folder is the classic way
// to escape it. (The plug-in installer skips links instead and writes nothing for
// them.)
Preflight preflight_zip(zip_t* archive, const ArchiveBytes& bytes, bool refuse_links);

}  // namespace quillory::archive
