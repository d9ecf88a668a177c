// The publishing destinations this install recorded for each vault from the user's
// picks. A vault's publisher settings come with the vault (a clone, a synced folder,
// an archive) and may name any folder; the publisher deletes and replaces files in its
// destination, so a destination other than the default counts only when the user
// picked it in a folder dialog of this install (or of this run), and this record,
// kept in the application's own folder where no page or plug-in writes, says so.
//
// A record keeps the destination as written and where it led when it was picked: a
// link put in its place since does not carry it. Thread rule: stateless; each call
// reads the record afresh and a write replaces it by rename, so a reader sees a whole
// record (of two writers in two processes at once, the later one wins).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "publish/error.h"

namespace quillory::publish {

class DestinationRecords {
 public:
  // The records in the file `path` (its folder exists), each vault's under its
  // resolved path. REQUIRES: `fs` outlives them.
  DestinationRecords(platform::Fs& fs, std::string path) : fs_(&fs), path_(std::move(path)) {}

  // Where `dest` led when it was recorded for the vault at `vault`, when it still
  // leads there; none otherwise.
  std::optional<std::string> place(std::string_view vault, std::string_view dest) const;
  // Records `dest` (absolute), picked where it led to `place`, for the vault at
  // `vault`, keeping the others.
  [[nodiscard]] Expected<void> add(std::string_view vault, std::string_view dest,
                                   std::string_view place) const;

 private:
  platform::Fs* fs_;
  std::string path_;
};

// Where a destination is: the folder, absolute and with its links resolved as they
// were when the user picked it, or why it may not be published to.
using DestinationPlace = std::expected<std::string, std::string>;

// Where `dest`, the destination a vault's settings name, is: the default destination,
// a folder the user chose in this run, or one the records hold for the vault, each
// where it led when it was picked. Any other is refused with a text that names the
// path and asks for the folder to be picked again.
using DestinationRule = std::function<DestinationPlace(std::string_view dest)>;

}  // namespace quillory::publish
