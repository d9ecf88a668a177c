/*
 * Feeds file events to a DiskChangeBatch and checks the changes it gives back as JSON text.
 * Recorded events go in through play, which turns each text line into one call on the batch, while
 * cases about folders or the app's own writes make those calls directly. told then takes the
 * batch, answering its questions about a note's state from a map. The time is passed in as a
 * number, so the wait for a note renamed to a scratch name is tested without sleeping. A take
 * without a result means the batch is still waiting, which differs from a result with no changes.
 */
#include "vault/disk_changes.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace quillory::vault {
namespace {

using State = DiskChangeBatch::NoteState;

// The batch's changes in their JSON form, one line each.
std::vector<std::string> told(DiskChangeBatch& batch, const std::map<std::string, State>& states,
                              int64_t now_ms = 0) {
  // The batch asks for each note's state through the lambda, so a case decides by its map whether
  // a touched note counts as changed.
  auto changes = batch.take(
      [&](std::string_view path) {
        auto it = states.find(std::string(path));
        // A path the map doesn't hold is unknown, so a case lists only the notes whose state
        // matters to it.
        return it == states.end() ? State::kUnknown : it->second;
      },
      now_ms);
  EXPECT_TRUE(changes);
  std::vector<std::string> lines;
  // A batch that is still waiting has already failed the expectation above; it then reads as no
  // changes, so the caller's comparison still runs.
  for (const DiskChange& c : changes.value_or(std::vector<DiskChange>{})) {
    // The changes are compared as text, so the order of the keys counts: kind first, from after
    // path, isDir last.
    lines.push_back(ipc::OrderedJson(c).dump());
  }
  return lines;
}

// Events as `gio monitor -d /v` prints them for a folder watched with
// G_FILE_MONITOR_WATCH_MOVES ("a.md: created", "a.md: renamed to b.md"), one a line,
// handed to the batch the way the desktop shell's watcher hands GIO's events on.
void play(DiskChangeBatch& batch, std::string_view events) {
  std::istringstream lines{std::string(events)};
  for (std::string line; std::getline(lines, line);) {
    // The first colon followed by a space ends the name: "a.md: renamed to b.md" gives the path
    // /v/a.md and the event "renamed to b.md". A line without that mark is skipped.
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string path = "/v/" + line.substr(0, colon);
    const std::string what = line.substr(colon + 2);
    if (what == "created") {
      batch.added(path, false);
    } else if (what == "deleted") {
      batch.removed(path, false);
    } else if (what.starts_with("renamed to ")) {
      // "renamed to " is 11 characters long, so "renamed to b.md" leaves b.md and the target
      // becomes /v/b.md.
      batch.renamed(path, "/v/" + what.substr(11), false);
    } else {
      // These three events all count as a touch. Other wording fails the case and ends the replay
      // here, so a mistyped recording isn't silently dropped.
      ASSERT_TRUE(what == "changed" || what == "changes done" || what == "attributes changed")
          << line;
      batch.touched(path);
    }
  }
}

constexpr char kChangedA[] = R"({"kind":"change","path":"/v/a.md","isDir":false})";

// However many steps a save takes, the note ends in place with new text, and that is what must be
// told. In the first case a.md goes to a.md~ and a new a.md appears; as a.md~ is deleted within
// the same batch, neither the rename nor the backup is told. With rsync --backup the file a.md~
// stays, so it is told as added beside the change.
TEST(DiskChangesTest, ToolsSavingANoteTellAChangeOfThatNote) {
  const struct {
    const char* tool;
    const char* events;  // captured from gio monitor while the tool saved /v/a.md
    std::vector<std::string> told;
  } cases[] = {
      {"mv a.md a.md~; write a.md; rm a.md~",
       "a.md: renamed to a.md~\n"
       "a.md: created\na.md: changed\na.md: changes done\n"
       "a.md~: deleted\n",
       {kChangedA}},
      {"vim with backupcopy=no (and =auto, with its write test file 4913)",
       ".a.md.swp: created\n.a.md.swx: created\n.a.md.swx: changes done\n.a.md.swx: deleted\n"
       ".a.md.swp: changes done\n.a.md.swp: deleted\n.a.md.swp: created\n.a.md.swp: changed\n"
       ".a.md.swp: changes done\n.a.md.swp: attributes changed\n.a.md.swp: changed\n"
       "4913: created\n4913: changes done\n4913: attributes changed\n4913: deleted\n"
       "a.md: renamed to a.md~\n"
       "a.md: created\na.md: changed\na.md: changes done\na.md: attributes changed\n"
       "a.md: attributes changed\na.md~: deleted\n"
       ".a.md.swp: changed\n.a.md.swp: changes done\n.a.md.swp: deleted\n",
       {kChangedA}},
      {"vim with backupcopy=yes",
       ".a.md.swp: created\n.a.md.swp: changed\n.a.md.swp: changes done\n"
       "a.md~: created\na.md~: changed\na.md~: changes done\na.md~: attributes changed\n"
       "a.md: changed\na.md: changed\na.md: changes done\na.md: attributes changed\n"
       "a.md~: deleted\n"
       ".a.md.swp: changed\n.a.md.swp: changes done\n.a.md.swp: deleted\n",
       {kChangedA}},
      {"git checkout",
       "a.md: deleted\na.md: created\na.md: changed\na.md: changes done\n",
       {kChangedA}},
      {"rsync's temporary file",
       ".a.md.Xy12Zq: created\n.a.md.Xy12Zq: changed\n.a.md.Xy12Zq: changes done\n"
       ".a.md.Xy12Zq: attributes changed\n.a.md.Xy12Zq: renamed to a.md\n",
       // The rename's target may be new as far as the batch knows: the page adds what it lacks.
       {R"({"kind":"add","path":"/v/a.md","isDir":false})", kChangedA}},
      {"rsync --backup",
       ".a.md.Qw34Er: created\n.a.md.Qw34Er: changed\n.a.md.Qw34Er: changes done\n"
       "a.md: renamed to a.md~\n.a.md.Qw34Er: renamed to a.md\n",
       {R"({"kind":"add","path":"/v/a.md~","isDir":false})", kChangedA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    DiskChangeBatch batch;
    play(batch, c.events);
    EXPECT_EQ(told(batch, {{"/v/a.md", State::kChanged}}), c.told);
    // A take that gives changes also empties the batch, so the next one doesn't tell them again.
    EXPECT_TRUE(batch.empty());
  }
}

// Steps are joined before they are told: a to b and b to c become one rename from a to c, and a to
// b and back becomes nothing. If a.md exists again at the end, b.md can't be its new name and is
// told as added; if b.md is gone, what remains is the removal of a.md.
TEST(DiskChangesTest, RenamesAreToldByTheirNetEffect) {
  const struct {
    const char* what;
    const char* events;
    std::vector<std::string> told;
  } cases[] = {
      {"a chain",
       "a.md: renamed to b.md\nb.md: renamed to c.md\n",
       {R"({"kind":"rename","path":"/v/c.md","from":"/v/a.md","isDir":false})"}},
      {"there and back", "a.md: renamed to b.md\nb.md: renamed to a.md\n", {}},
      {"a new file renamed",
       "n.md: created\nn.md: changes done\nn.md: renamed to m.md\n",
       {R"({"kind":"add","path":"/v/m.md","isDir":false})"}},
      {"a source that is back when the batch ends",
       "a.md: renamed to b.md\na.md: created\n",
       {R"({"kind":"add","path":"/v/b.md","isDir":false})"}},
      {"a target that is gone when the batch ends",
       "a.md: renamed to b.md\nb.md: deleted\n",
       {R"({"kind":"remove","path":"/v/a.md","isDir":false})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskChangeBatch batch;
    play(batch, c.events);
    EXPECT_EQ(told(batch, {}), c.told);
  }
}

TEST(DiskChangesTest, ANotePutAsideUnderAScratchNameWaitsForItsNewText) {
  // Returns the bare result of the take, because told would count a batch that is still waiting as
  // a failure.
  const auto take_at = [](DiskChangeBatch& batch, int64_t now_ms) {
    return batch.take([](std::string_view) { return State::kUnknown; }, now_ms);
  };
  // The editor's backup rename is told in one batch, its new file in the next.
  DiskChangeBatch batch;
  play(batch, "a.md: renamed to a.md~\n");
  // The events carry no time, so the wait can only be counted from this first take at 1000. One
  // millisecond before 1000 + kScratchGraceMs the rename is still held back.
  EXPECT_FALSE(take_at(batch, 1000));
  EXPECT_FALSE(take_at(batch, 1000 + kScratchGraceMs - 1));
  play(batch, "a.md: created\na.md: changes done\na.md~: deleted\n");
  // The new a.md came before the wait ran out, so the rename and the new file together are one
  // change of the note, not a removal and an addition.
  EXPECT_EQ(told(batch, {{"/v/a.md", State::kChanged}}, 1000 + kScratchGraceMs),
            std::vector<std::string>{kChangedA});

  // One that stays away is gone, never moved to the scratch name.
  for (const char* name : {"a.md~", ".a.md.swp", "#a.md#", "a.md.tmp", "a.md.sync", "a.~tmp~"}) {
    SCOPED_TRACE(name);
    DiskChangeBatch aside;
    play(aside, std::string("a.md: renamed to ") + name + "\n");
    EXPECT_FALSE(take_at(aside, 5000));
    // With no new a.md, the end of the wait gives two changes, the removal first, and no rename
    // that would lead the page to follow the note to its scratch name.
    EXPECT_EQ(told(aside, {}, 5000 + kScratchGraceMs),
              (std::vector<std::string>{
                  R"({"kind":"remove","path":"/v/a.md","isDir":false})",
                  std::string(R"({"kind":"add","path":"/v/)") + name + R"(","isDir":false})"}));
  }
}

TEST(DiskChangesTest, WhatThePageIsTold) {
  const std::string kTmp = "/v/.a.md.tmp-0123456789abcdef";
  const std::string kStaging = "/v/.quillory-import-0123456789abcdef";
  const struct {
    const char* what;
    std::function<void(DiskChangeBatch&)> seen;
    std::map<std::string, State> states;
    std::vector<std::string> told;
  } cases[] = {
      {"an append to a note the app read",
       [](DiskChangeBatch& b) {
         // Two touches of one note in a batch are told once.
         b.touched("/v/a.md");
         b.touched("/v/a.md");
       },
       {{"/v/a.md", State::kChanged}},
       {kChangedA}},
      {"the app's own write, and a touch of a note it never read",
       [&](DiskChangeBatch& b) {
         b.added(kTmp, false);
         b.touched(kTmp);
         // The temporary file is new in this batch, so its rename tells a.md as added. The state
         // kAsSeen keeps the text from also being told as changed, and other.md, being unknown,
         // isn't told at all.
         b.renamed(kTmp, "/v/a.md", false);
         b.touched("/v/other.md");
       },
       {{"/v/a.md", State::kAsSeen}},
       {R"({"kind":"add","path":"/v/a.md","isDir":false})"}},
      {"a removal, and a file that came and went",
       [](DiskChangeBatch& b) {
         b.removed("/v/a.md", false);
         b.added("/v/b.swp", false);
         b.removed("/v/b.swp", false);
       },
       {{"/v/a.md", State::kGone}},
       {R"({"kind":"remove","path":"/v/a.md","isDir":false})"}},
      {"a folder renamed and a note moved",
       [](DiskChangeBatch& b) {
         b.renamed("/v/Projects", "/v/Work", true);
         // Seen by the watchers of both folders.
         b.renamed("/v/Work/a.md", "/v/b.md", false);
         // The second report of the same move must add nothing, though /v/Work/a.md has already
         // left its place by then.
         b.renamed("/v/Work/a.md", "/v/b.md", false);
       },
       {},
       {R"({"kind":"rename","path":"/v/Work","from":"/v/Projects","isDir":true})",
        R"({"kind":"rename","path":"/v/b.md","from":"/v/Work/a.md","isDir":false})"}},
      {"an import filling its hidden folder, then put in place",
       [&](DiskChangeBatch& b) {
         b.added(kStaging, true);
         b.added(kStaging + "/n.md", false);
         b.touched(kStaging + "/n.md");
         // The folder first appeared in this batch, so its rename is told as an added folder. The
         // note inside gets no line of its own, under either the hidden name or the new one.
         b.renamed(kStaging, "/v/Imported", true);
       },
       {},
       {R"({"kind":"add","path":"/v/Imported","isDir":true})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskChangeBatch batch;
    c.seen(batch);
    EXPECT_EQ(told(batch, c.states), c.told);
    EXPECT_TRUE(batch.empty());
  }
}

TEST(DiskChangesTest, WaitsWhileTheAppWritesANoteItWasToldAbout) {
  DiskChangeBatch batch;
  batch.touched("/v/a.md");
  // One note still being written holds back the whole take, and the touch stays in the batch for
  // the next one.
  auto busy = batch.take([](std::string_view) { return State::kBeingWritten; }, 0);
  EXPECT_FALSE(busy);
  EXPECT_FALSE(batch.empty());
  // Once the write is over and the text is as the app saw it, the take does give a result, an
  // empty list: the touch was the app's own and is dropped.
  EXPECT_EQ(told(batch, {{"/v/a.md", State::kAsSeen}}), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillory::vault
