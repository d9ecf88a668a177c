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

  // Whether `dest` was recorded for the vault at `vault` and still leads where it led.
  bool holds(std::string_view vault, std::string_view dest) const;
  // Records `dest` (absolute) for the vault at `vault`, keeping the others.
  [[nodiscard]] Expected<void> add(std::string_view vault, std::string_view dest) const;

 private:
  platform::Fs* fs_;
  std::string path_;
};

// Why `dest`, the destination a vault's settings name, may not be published to: none
// when it is the default destination, a folder the user chose in this run
// (`chosen`), or one `records` hold for the vault. The refusal names the path and
// asks for the folder to be picked again.
using DestinationRule = std::function<std::optional<std::string>(std::string_view dest)>;

}  // namespace quillory::publish
