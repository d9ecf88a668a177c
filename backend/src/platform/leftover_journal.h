// LeftoverJournal: a run's record of what it stages or sets aside while it writes
// (the temporary siblings of replace-by-rename writes, import and publishing
// staging folders). Each run keeps one journal file in the application's journal
// folder and holds an advisory lock on it for as long as it lives, so a journal
// nobody holds is one of a run that has ended. What such a run staged and never
// settled is what it left behind when it was killed, and remove_recorded_leftovers
// takes exactly that away. Nothing is ever removed for what its name looks like: a
// user's file or folder named like one of ours stays.
//
// The file holds one line per event: "+" (staged) or "-" (settled), then the
// absolute path with "\" written "\\" and a line break "\n".
//
// Thread rule: staged and settled may be called from any thread (one mutex).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

namespace quillory::platform {

class LeftoverJournal final : public LeftoverRecorder {
 public:
  // Starts a new journal in `dir` (made when missing), locked; none when it cannot be
  // made or locked: the run then records nothing, and what it leaves stays.
  // REQUIRES: `fs` outlives the journal.
  [[nodiscard]] static std::unique_ptr<LeftoverJournal> start(Fs& fs, const std::string& dir);
  // Removes the journal file, then releases it.
  ~LeftoverJournal() override;
  LeftoverJournal(const LeftoverJournal&) = delete;
  LeftoverJournal& operator=(const LeftoverJournal&) = delete;

  void staged(std::string_view path) override;
  void settled(std::string_view path) override;

  // Not for production use: ends the journal as a kill would, the file left behind
  // with its lock released.
  void test_abandon();

 private:
  LeftoverJournal(Fs& fs, std::string dir, std::string path, FileHandle handle);
  // Appends one line; a journal that cannot be written stops recording.
  void append(char mark, std::string_view path);
  // With nothing outstanding and a long file, starts a fresh one in its place.
  void rotate_if_long();

  Fs& fs_;
  const std::string dir_;

  std::mutex mu_;
  std::string path_;                                     // guarded by mu_
  FileHandle handle_;                                    // guarded by mu_; -1: not recording
  uint64_t written_ = 0;                                 // guarded by mu_
  std::unordered_map<std::string, size_t> outstanding_;  // guarded by mu_
};

// Removes what the journals in `dir` of runs that have ended staged and never
// settled, then those journals; a journal still locked by a live run is left alone.
// Each path is removed as it is now: a file, or a folder with everything below it
// (links inside removed as links, never entered); a link at the path itself stays.
// Answers the paths removed. Failures are skipped.
std::vector<std::string> remove_recorded_leftovers(Fs& fs, const std::string& dir);

}  // namespace quillory::platform
