/*
 * Checks the storage records and the functions around them on literal inputs, without touching a
 * disk. Scoring and ranking of search hits are tested apart: one test derives scores from names,
 * paths and texts, the next feeds ready-made scores into the ranking. The JSON tests compare whole
 * strings, which fixes key names and key order along with the values. At the end a provider with
 * only the required overrides shows what StorageProvider's own bodies answer.
 */
#include "storage/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/value_writer.h"
#include "storage/storage_provider.h"

namespace quillory::storage {
namespace {

TEST(RecordsTest, MimeTypeForPath) {
  // The extension is compared without regard to case (A.MD, p.JPEG), and only the last one counts:
  // a.tar.gz is judged by "gz". An unknown, empty or missing extension gives
  // application/octet-stream.
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/v/a.md", "text/plain"},
      {"/v/A.MD", "text/plain"},
      {"/v/n.markdown", "text/plain"},
      {"/v/n.txt", "text/plain"},
      {"/v/p.JPEG", "image/jpeg"},
      {"/v/p.jpg", "image/jpeg"},
      {"/v/p.png", "image/png"},
      {"/v/p.gif", "image/gif"},
      {"/v/p.svg", "image/svg+xml"},
      {"/v/p.bmp", "image/bmp"},
      {"/v/p.webp", "image/webp"},
      {"/v/d.json", "application/json"},
      {"/v/README", "application/octet-stream"},
      // The extension runs from the last "." of the whole path.
      {"/v/dir.md/README", "application/octet-stream"},
      {"/v/a.tar.gz", "application/octet-stream"},
      {"/v/a.", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mime_type_for_path(c.path), c.expected);
  }
}

TEST(RecordsTest, ScoreSearchHit) {
  using Terms = std::vector<std::string>;
  // The rows fit 10 for each term found in the name, plus 50 when the terms joined by one space
  // equal the name with or without its extension. So "a" and "b" on "a b.md" give 20 + 50 = 70,
  // but with two spaces in the name only 20. A match in the path alone gives 5 and in the text
  // alone 1. These do not add to a name match: "plan" found in name, path and text stays at 60.
  const struct {
    Terms terms;
    const char* name;
    const char* path;
    const char* text;
    uint32_t expected;
  } cases[] = {
      {{"meeting", "notes"}, "meeting notes.md", "meeting notes.md", "", 70},
      {{"notes"}, "notes", "notes", "", 60},
      {{"notes"}, "notes.txt", "notes.txt", "", 60},
      {{"plan"}, "a.md", "plan/a.md", "", 5},
      {{"plan"}, "a.md", "x/a.md", "the plan", 1},
      {{"plan"}, "plan.md", "plan/plan.md", "plan", 60},
      {{"plan"}, "x.md", "x.md", "", 0},
      {{"a", "b"}, "a b.md", "", "", 70},
      {{"a", "b"}, "a  b.md", "", "", 20},
      {{"plan"}, ".plan", ".plan", "", 10},
      {{""}, ".md", "", "", 60},
      // The whole name typed is the name asked for; its end in another name is not.
      {{"t.md"}, "t.md", "t.md", "", 60},
      {{"t.md"}, "draft.md", "projects/draft.md", "", 10},
      {{"a", "b.md"}, "a b.md", "", "", 70},
      {{"plan"}, "plan", "plan", "", 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(score_search_hit(c.terms, c.name, c.path, c.text), c.expected);
  }
}

TEST(RecordsTest, RankKeepsDiscoveryOrderForTiesAndCutsToThirty) {
  std::vector<SearchHit> hits;
  for (int i = 0; i < 31; ++i) {
    SearchHit h;
    // Hit 5 alone outranks the rest, so it moves to the front. Hits 0 to 4 then take places 1 to
    // 5, hits 6 to 29 keep their own index, and 30 falls past the limit.
    h.score = i == 5 ? 20 : 10;
    h.entry.file_name = std::to_string(i);
    hits.push_back(h);
  }
  DirListing l = rank_search_hits(hits);
  // An ASSERT, because the indexes below need all 30 entries to exist.
  ASSERT_EQ(l.files.size(), 30u);
  EXPECT_EQ(l.files[0].file_name, "5");
  EXPECT_EQ(l.files[1].file_name, "0");
  EXPECT_EQ(l.files[29].file_name, "29");  // the 31st found ("30") is dropped
}

TEST(RecordsTest, JsonForms) {
  FileEntry e;
  e.file_path = "/v/a.md";
  e.file_name = "a.md";
  e.file_text = "hi";
  e.created = {1700000000, 500};
  e.last_modified = {-5, 100};  // before 1970: written as the epoch
  e.size = 2;
  e.is_file = true;
  DirListing l{{e}};
  // Nothing above sets number_of_files, so it has to come from the list itself. The negative time
  // loses its 100 nanoseconds as well as its seconds, and last_accessed, never set, is written as
  // the epoch too.
  EXPECT_EQ(*ipc::encode_compact(l),
            R"({"number_of_files":1,"files":[{"file_path":"/v/a.md","file_name":"a.md",)"
            R"("file_text":"hi","created":{"secs_since_epoch":1700000000,"nanos_since_epoch":500},)"
            R"("last_modified":{"secs_since_epoch":0,"nanos_since_epoch":0},)"
            R"("last_accessed":{"secs_since_epoch":0,"nanos_since_epoch":0},"size":2,)"
            R"("readonly":false,"is_dir":false,"is_file":true}]})");
  StorageInfo info{"filesystem", false, false, false, "/home/u/Documents/Quillory"};
  EXPECT_EQ(*ipc::encode_compact(info),
            R"({"name":"filesystem","supports_encryption":false,"supports_sync":false,)"
            R"("supports_search_index":false,"location":"/home/u/Documents/Quillory"})");
  // Absent fields are written as null and not left out, so a reader of this JSON finds all four
  // keys each time.
  FileItemMetadata m{"d", std::nullopt, std::nullopt, "2024-01-01 00:00:00"};
  EXPECT_EQ(*ipc::encode_compact(m), R"({"description":"d","summary":null,"created_at":null,)"
                                     R"("updated_at":"2024-01-01 00:00:00"})");
}

TEST(RecordsTest, ReadFileItemMetadata) {
  // An explicit null reads as no value, and the keys missing here, created_at and updated_at, do
  // not make the read fail.
  auto m = read_file_item_metadata(ipc::Json::parse(R"({"description":"d","summary":null})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->description, "d");
  EXPECT_EQ(m->summary, std::nullopt);
  // A value that is not an object is an error, and the message names the value found and the
  // record expected.
  EXPECT_EQ(read_file_item_metadata(ipc::Json::parse("3")).error(),
            "invalid type: integer `3`, expected struct FileItemMetadata");
}

// A provider that implements only what has no default, to check the defaults.
class BareProvider : public StorageProvider {
 public:
  // A function added to StorageProvider without a default body makes this class abstract, and the
  // test below then stops compiling. The returned values are the plainest successes of their
  // types.
  StorageResult<std::string> read_text(std::string_view) const override { return ""; }
  StorageResult<std::vector<uint8_t>> read_bytes(std::string_view) const override {
    return std::vector<uint8_t>{};
  }
  StorageResult<bool> write_text(std::string_view, std::string_view) const override { return true; }
  StorageResult<bool> write_bytes(std::string_view, std::span<const uint8_t>) const override {
    return true;
  }
  StorageResult<bool> remove_file(std::string_view) const override { return true; }
  StorageResult<bool> is_file(std::string_view) const override { return false; }
  StorageResult<DirListing> list_directory(std::string_view) const override { return DirListing{}; }
  StorageResult<DirListing> search(std::string_view, std::string_view) const override {
    return DirListing{};
  }
  StorageResult<FileEntry> file_info(std::string_view) const override { return FileEntry{}; }
  StorageResult<bool> create_dir_all(std::string_view) const override { return true; }
  StorageResult<bool> rename_entry(std::string_view, std::string_view) const override {
    return true;
  }
  StorageResult<bool> move_entry(std::string_view, std::string_view) const override { return true; }
  StorageResult<bool> delete_dir_all(std::string_view) const override { return true; }
  StorageInfo backend_info() const override { return {}; }
  void flush() const override {}
  StorageResult<std::optional<FileItemMetadata>> get_item_metadata(
      std::string_view) const override {
    return std::optional<FileItemMetadata>();
  }
  StorageResult<void> set_item_metadata(std::string_view, const FileItemMetadata&) const override {
    return {};
  }
};

TEST(StorageProviderTest, DefaultBodies) {
  BareProvider p;
  const std::vector<uint8_t> bytes{1};
  // Both calls return the same type, which the braced list needs. Each must be refused with the
  // same text, whatever the arguments.
  for (auto r : {p.write_blob("ab", bytes, "image/png"), p.delete_blob("ab")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_display(), "Blob store is not available in this backend");
  }
  ASSERT_FALSE(p.read_blob("ab"));
  EXPECT_EQ(p.read_blob("ab").error().kind, ErrorKind::kBlobUnavailable);
  // Unlike writing, reading and deleting a blob, this default and the ones below report success,
  // so callers can take the same steps with a provider that has no support of its own for them.
  EXPECT_TRUE(p.promote_blob("/v/_images/a.png", "image/png", 1));
  // Without a bulk mode of its own a provider imports into the target directly.
  auto written = p.begin_bulk_import("/v/In");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, "/v/In");
  EXPECT_TRUE(p.finish_bulk_import());
  EXPECT_TRUE(p.abort_bulk_import("/v/In"));
  EXPECT_TRUE(p.spare_update("k", "v"));
  EXPECT_TRUE(p.delete_blob_metadata("ab"));
  auto lookup = p.spare_lookup("k");
  ASSERT_TRUE(lookup);
  // A key that is not there is a success without a value, not an error.
  EXPECT_EQ(*lookup, std::nullopt);
}

}  // namespace
}  // namespace quillory::storage
