// The record of what the publisher wrote into a destination, kept beside the site
// index in the destination's ".quillory" folder: one path a line, relative to the
// destination, folders ending in "/".
//
// A destination is often a folder the user also keeps other things in, so the
// publisher replaces or removes only what this record lists: anything else at a path
// it wants to write (someone's own index.html, a folder of theirs named like a note)
// makes the publish fail with a message naming it, and stays as it is. Nothing is
// written through a symbolic link either.
//
// Thread rule: a value of one run; the caller keeps other runs on the destination out.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "publish/error.h"
#include "publish/site_folder.h"

namespace quillory::publish {

class PublishedFiles {
 public:
  // Reads the destination's record; a missing record is an empty one. A record that
  // cannot be read or holds a line that is no relative path fails with Io.
  [[nodiscard]] static Expected<PublishedFiles> load(const SiteFolder& site);

  bool contains(std::string_view rel) const { return paths_.contains(std::string(rel)); }
  void add(std::string rel);
  void remove(std::string_view rel);
  // The recorded paths that begin with `prefix` ("tags/"), in byte order.
  std::vector<std::string> with_prefix(std::string_view prefix) const;

  // Succeeds when `rel` (a file, or a folder when it ends in "/") may be written:
  // nothing is there, or what is there was recorded as written and is no link. A
  // recorded folder must hold only recorded files. `dir` is the open folder that
  // holds `rel`'s entry.
  [[nodiscard]] Expected<void> check_writable(platform::Fs& fs, const platform::OpenDir& dir,
                                              std::string_view rel) const;

  // Writes the record when it changed since it was loaded.
  [[nodiscard]] Expected<void> save(const SiteFolder& site);

 private:
  std::set<std::string, std::less<>> paths_;
  bool changed_ = false;
};

}  // namespace quillory::publish
