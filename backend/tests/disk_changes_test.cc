#include "vault/disk_changes.h"

#include <gtest/gtest.h>

#include <map>

namespace quillory::vault {
namespace {

using State = DiskChangeBatch::NoteState;

// The batch's changes in their JSON form, one line each.
std::vector<std::string> told(DiskChangeBatch& batch, const std::map<std::string, State>& states) {
  auto changes = batch.take([&](std::string_view path) {
    auto it = states.find(std::string(path));
    return it == states.end() ? State::kUnknown : it->second;
  });
  EXPECT_TRUE(changes);
  std::vector<std::string> lines;
  for (const DiskChange& c : changes.value_or(std::vector<DiskChange>{})) {
    lines.push_back(ipc::OrderedJson(c).dump());
  }
  return lines;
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
         b.touched("/v/a.md");
         b.touched("/v/a.md");
       },
       {{"/v/a.md", State::kChanged}},
       {R"({"kind":"change","path":"/v/a.md","isDir":false})"}},
      {"the app's own write, and a touch of a note it never read",
       [&](DiskChangeBatch& b) {
         b.added(kTmp, false);
         b.touched(kTmp);
         b.renamed(kTmp, "/v/a.md", false);
         b.touched("/v/other.md");
       },
       {{"/v/a.md", State::kAsSeen}},
       {R"({"kind":"add","path":"/v/a.md","isDir":false})"}},
      {"a replace by rename, as git does",
       [](DiskChangeBatch& b) {
         b.added("/v/tmp", false);
         b.renamed("/v/tmp", "/v/a.md", false);
       },
       {{"/v/a.md", State::kChanged}},
       {R"({"kind":"add","path":"/v/a.md","isDir":false})",
        R"({"kind":"change","path":"/v/a.md","isDir":false})"}},
      {"a delete and a new file of the same name",
       [](DiskChangeBatch& b) {
         b.removed("/v/a.md", false);
         b.added("/v/a.md", false);
       },
       {{"/v/a.md", State::kChanged}},
       {R"({"kind":"add","path":"/v/a.md","isDir":false})",
        R"({"kind":"change","path":"/v/a.md","isDir":false})"}},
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
  auto busy = batch.take([](std::string_view) { return State::kBeingWritten; });
  EXPECT_FALSE(busy);
  EXPECT_FALSE(batch.empty());
  EXPECT_EQ(told(batch, {{"/v/a.md", State::kAsSeen}}), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillory::vault
