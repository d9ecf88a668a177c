// The publishing destinations this install recorded for each vault from the user's
// picks. A vault's publisher settings come with the vault (a clone, a synced folder,
// an archive) and may name any folder; the publisher deletes and replaces files in its
// destination, so a destination other than the default counts only when the user
// picked it in a folder dialog of this install (or of this run), and this record,
// kept in the application's own folder where no page or plug-in writes, says so.
//
// A record keeps the destination as written and where it led when it was picked: a
// link put in its place since does not carry it. It also names the vault it was
// picked for by that vault's identity (own_folder.h), so another vault put at the
// vault's path, or a copy of it, finds no pick there. A record made before records
// named their vault counts for none: the folder is picked again. Thread rule: stateless; each call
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

// Where a destination is: the folder, absolute and with its links resolved as they
// were when the user picked it, or why it may not be published to.
using DestinationPlace = std::expected<std::string, std::string>;

class DestinationRecords {
 public:
  // The records in the file `path` (its folder exists), each vault's under its
  // resolved path. REQUIRES: `fs` outlives them.
  DestinationRecords(platform::Fs& fs, std::string path) : fs_(&fs), path_(std::move(path)) {}

  // Where `dest` led when it was recorded for the vault at `vault`, when that is still
  // the vault it was picked for and `dest` still leads there. Otherwise why not: an
  // empty text when nothing is recorded for it, else a refusal naming the path.
  DestinationPlace place(std::string_view vault, std::string_view dest) const;
  // Records `dest` (absolute), picked where it led to `place`, for the vault at
  // `vault` (which gets its id now when it has none), keeping the others.
  [[nodiscard]] Expected<void> add(std::string_view vault, std::string_view dest,
                                   std::string_view place) const;

 private:
  platform::Fs* fs_;
  std::string path_;
};

// Where `dest`, the destination a vault's settings name, is: the default destination,
// a folder the user chose in this run, or one the records hold for the vault, each
// where it led when it was picked. Any other is refused with a text that names the
// path and asks for the folder to be picked again.
using DestinationRule = std::function<DestinationPlace(std::string_view dest)>;

}  // namespace quillory::publish
