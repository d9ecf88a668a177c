#include "archive/zip_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>

#include "archive/zip_export.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "memory_provider.h"
#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "zip_fixtures.h"

namespace quillory::archive {
namespace {

namespace fs = std::filesystem;
using testing::MemoryProvider;
using testing::ZipItem;

class ZipImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::fresh_test_dir("quillory-import");
    vault_ = std::make_shared<MemoryProvider>();
    vault_->add_dir("/v");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::expected<ImportSummary, ImportError> import(const fs::path& zip,
                                                   const std::string& target = "/v/In") {
    return import_zip(
        host_, [this](const ImportProgress& p) { events_.push_back(p); }, zip.string(), target,
        vault_, cancel_, std::chrono::steady_clock::now());
  }

  fs::path zip_of(const std::vector<ZipItem>& items, const std::string& name = "in.zip") {
    const fs::path path = dir_ / name;
    testing::write_zip(path, items);
    return path;
  }

  std::string text_at(const std::string& path) {
    auto bytes = vault_->read_bytes(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
  }

  platform::PosixFs host_;
  fs::path dir_;
  std::shared_ptr<MemoryProvider> vault_;
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<ImportProgress> events_;
};

TEST_F(ZipImportTest, ExportThenImportGivesTheSameTreeAndBytes) {
  auto source = std::make_shared<MemoryProvider>();
  std::string image(3000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7919) % 251);
  const std::map<std::string, std::string> files = {
      {"Notes/a.md", "# A\n"},
      {"Notes/deep/er/b.md", testing::noisy_text(5000)},
      {"Notes/_images/pic.png", image},
      // Deflate would shrink these past the import's ratio limit.
      {"Notes/zeros.md", std::string(2 * 1024 * 1024, 'a')},
      {"Notes/deep/spaces.md", std::string(200000, ' ')},
      {"Notes/empty.md", ""},
  };
  for (const auto& [path, text] : files) source->add_file("/src/" + path, text);
  source->add_dir("/src/Notes/void");
  const fs::path zip = dir_ / "round.zip";
  auto exported = export_to_zip(host_, source, "/src/Notes", zip.string(), {},
                                std::chrono::steady_clock::now());
  ASSERT_TRUE(exported) << exported.error().debug();

  auto imported = import(zip, "/v/In");
  ASSERT_TRUE(imported) << imported.error().debug();
  EXPECT_TRUE(imported->skipped.empty());
  EXPECT_EQ(imported->files_imported, files.size());
  EXPECT_EQ(imported->dirs_imported, exported->dirs_exported);
  for (const auto& [path, text] : files) EXPECT_EQ(text_at("/v/In/" + path), text) << path;
  EXPECT_TRUE(vault_->dirs().count("/v/In/Notes/void"));
  EXPECT_EQ(vault_->files().size(), files.size());
}

// The same round trip through the folder provider, on real files.
TEST_F(ZipImportTest, FolderVaultRoundTripKeepsTreeAndBytes) {
  const fs::path vault = dir_ / "vault";
  const std::map<std::string, std::string> files = {
      {"Notes/a.md", "# A\n"},
      {"Notes/deep/er/b.md", testing::noisy_text(5000)},
      {"Notes/pic.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10) + testing::noisy_text(800)},
      {"Notes/zeros.md", std::string(1024 * 1024, '0')},
  };
  for (const auto& [path, text] : files) {
    fs::create_directories((vault / path).parent_path());
    testing::write_all(vault / path, text);
  }
  fs::create_directories(vault / "Notes/void");
  std::ostringstream diagnostics;
  const storage::ProviderHandle provider =
      storage::open_fs_provider(vault.string(), host_, diagnostics);
  const fs::path zip = dir_ / "vault.zip";
  auto exported = export_to_zip(host_, provider, (vault / "Notes").string(), zip.string(), {},
                                std::chrono::steady_clock::now());
  ASSERT_TRUE(exported) << exported.error().debug();
  auto imported = import_zip(host_, nullptr, zip.string(), (vault / "Copy").string(), provider,
                             cancel_, std::chrono::steady_clock::now());
  ASSERT_TRUE(imported) << imported.error().debug();
  EXPECT_TRUE(imported->skipped.empty());
  for (const auto& [path, text] : files) {
    EXPECT_EQ(testing::read_all(vault / "Copy" / path), text) << path;
  }
  EXPECT_TRUE(fs::is_directory(vault / "Copy/Notes/void"));
}

// The names in `dir` but the vault's own folder, sorted.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != ".quillory") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A folder vault on the host, its file calls open to faults.
// The archive's file is read in blocks and its central directory held whole: an
// import of many entries reads the file a few times, not a few times an entry, and
// whatever the offsets and lengths asked, the bytes read are the file's, across the
// end of a block and the start of the directory alike.
TEST_F(ZipImportTest, TheArchiveIsReadInBlocksAndReadsBackExactly) {
  std::vector<ZipItem> items;
  constexpr int kEntries = 400;
  for (int i = 0; i < kEntries; ++i) {
    // Stored, so that the data spans several blocks.
    items.push_back({"n/" + std::to_string(i) + ".md", testing::noisy_text(3000, i + 1),
                     ZipItem::kFile, false, true});
  }
  const fs::path zip = zip_of(items);
  platform::FaultyFs faulty(host_);
  auto r = import_zip(faulty, nullptr, zip.string(), "/v/In", vault_, cancel_,
                      std::chrono::steady_clock::now());
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->files_imported, static_cast<uint32_t>(kEntries));
  EXPECT_EQ(text_at("/v/In/n/399.md"), testing::noisy_text(3000, 400));
  EXPECT_LT(faulty.calls(platform::FsOp::kRead), kEntries / 10);

  const std::string whole = testing::read_all(zip);
  FileBytes bytes(host_, *host_.open_read(zip.string()));
  bytes.hold_directory();
  std::mt19937 rng(5);
  std::uniform_int_distribution<size_t> offset(0, whole.size() + 10);
  // Lengths up to past a block, so that both the copies and the direct reads run.
  std::uniform_int_distribution<size_t> length(0, 300 * 1024);
  for (int i = 0; i < 3000; ++i) {
    const size_t at = i < 2 ? whole.size() - i : offset(rng);
    std::vector<uint8_t> out(i % 3 == 0 ? length(rng) : length(rng) % 100);
    const bool inside = at <= whole.size() && out.size() <= whole.size() - at;
    ASSERT_EQ(bytes.read_at(at, out), inside) << at << " " << out.size();
    if (inside) {
      ASSERT_EQ(std::string(out.begin(), out.end()), whole.substr(at, out.size()))
          << at << " " << out.size();
    }
  }
}

class FolderVaultImportTest : public ZipImportTest {
 protected:
  void SetUp() override {
    ZipImportTest::SetUp();
    root_ = dir_ / "vault";
    fs::create_directories(root_);
    folder_vault_ = storage::open_fs_provider(root_.string(), faulty_, diagnostics_);
  }

  platform::FaultyFs faulty_{host_};
  fs::path root_;
  std::ostringstream diagnostics_;
  storage::ProviderHandle folder_vault_;
};

// A folder vault gets its files synced together, after the last entry, and the
// folder that holds them renamed into place; when that sync fails, the import
// cannot vouch for its files and takes the folder away again.
TEST_F(FolderVaultImportTest, SyncsOnceAtTheEndAndAFailedSyncRemovesTheFolder) {
  using platform::FsOp;
  const fs::path zip = zip_of({{"a.md", "a"}, {"b/", "", ZipItem::kDir}, {"b/c.md", "c"}});

  faulty_.reset();
  auto done = import_zip(host_, nullptr, zip.string(), (root_ / "Done").string(), folder_vault_,
                         cancel_, std::chrono::steady_clock::now());
  ASSERT_TRUE(done) << done.error().debug();
  EXPECT_EQ(faulty_.calls(FsOp::kSync), 0);
  EXPECT_EQ(faulty_.calls(FsOp::kSyncFileSystem), 1);
  EXPECT_EQ(faulty_.calls(FsOp::kRename), 1);
  EXPECT_EQ(testing::read_all(root_ / "Done/b/c.md"), "c");
  EXPECT_EQ(entries_of(root_), (std::vector<std::string>{"Done"}));

  faulty_.fail_always(FsOp::kSyncFileSystem, EIO);
  const std::string target = (root_ / "Failed").string();
  auto failed = import_zip(host_, nullptr, zip.string(), target, folder_vault_, cancel_,
                           std::chrono::steady_clock::now());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ImportErrorKind::kIo);
  EXPECT_TRUE(failed.error().text.starts_with("sync " + target + ": IO error: "))
      << failed.error().text;
  EXPECT_NE(failed.error().text.find("(os error 5)"), std::string::npos);
  EXPECT_EQ(entries_of(root_), (std::vector<std::string>{"Done"}));
}

// A write the system fails (a full disk, an I/O error) stops the import at once with
// the system's text instead of listing every later entry as skipped, and takes the
// half-written folder away.
TEST_F(FolderVaultImportTest, FailedWriteStopsTheImportAndRemovesTheFolder) {
  using platform::FsOp;
  const fs::path zip = zip_of(
      {{"a.md", "a"}, {"b.md", "b"}, {"d/", "", ZipItem::kDir}, {"d/c.md", "c"}, {"e.md", "e"}});
  const struct {
    FsOp op;
    int nth;
    int err;
    const char* text;
  } cases[] = {
      {FsOp::kWrite, 2, ENOSPC, "No space left on device (os error 28)"},
      {FsOp::kWrite, 1, EIO, "Input/output error (os error 5)"},
      // The second mkdir: the hidden folder the import fills, then "d/".
      {FsOp::kCreateDir, 2, ENOSPC, "No space left on device (os error 28)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    faulty_.reset();
    faulty_.fail_nth(c.op, c.nth, c.err);
    const std::string target = (root_ / ("In" + std::to_string(n++))).string();
    std::vector<ImportProgress> events;
    auto r = import_zip(
        host_, [&](const ImportProgress& p) { events.push_back(p); }, zip.string(), target,
        folder_vault_, cancel_, std::chrono::steady_clock::now());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ImportErrorKind::kIo);
    EXPECT_NE(r.error().text.find(c.text), std::string::npos) << r.error().text;
    // Named where the user would have found the entry.
    EXPECT_NE(r.error().text.find(" " + target + "/"), std::string::npos) << r.error().text;
    EXPECT_TRUE(entries_of(root_).empty());
    // The last event is not the "all done" one.
    ASSERT_FALSE(events.empty());
    EXPECT_LT(events.back().current, events.back().total);
  }
}

TEST_F(ZipImportTest, EntryCountLimit) {
  for (int count : {50000, 50001}) {
    SCOPED_TRACE(count);
    const fs::path zip = dir_ / ("n" + std::to_string(count) + ".zip");
    auto writer = ZipWriter::create(host_, zip.string());
    ASSERT_TRUE(writer);
    for (int i = 0; i < count; ++i) ASSERT_TRUE((*writer)->add_dir("d" + std::to_string(i) + "/"));
    ASSERT_TRUE((*writer)->finish());
    ASSERT_TRUE((*writer)->flush());
    (*writer)->close();
    auto r = import(zip, "/v/In" + std::to_string(count));
    if (count == 50000) {
      ASSERT_TRUE(r) << r.error().debug();
      EXPECT_EQ(r->dirs_imported, 50000u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_json().dump(), R"({"kind":"tooManyEntries"})");
      EXPECT_FALSE(vault_->has_anything_at("/v/In50001"));
    }
  }
}

TEST_F(ZipImportTest, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
  const std::string ok_first = "a.md";
  const struct {
    const char* label;
    std::vector<ZipItem> items;
    std::string json;
  } cases[] = {
      {"parent step", {{ok_first, "a"}, {"../x", "x"}}, R"({"kind":"zipSlip","path":"../x"})"},
      {"absolute", {{ok_first, "a"}, {"/etc/x", "x"}}, R"({"kind":"zipSlip","path":"/etc/x"})"},
      {"symlink",
       {{ok_first, "a"}, {"link", "/etc/passwd", ZipItem::kSymlink}},
       R"({"kind":"zipSlip","path":"link"})"},
      // An overlong "/" would name a file no listing shows again.
      {"not UTF-8",
       {{ok_first, "a"},
        {"d\xC0\xAF"
         "x.md",
         "x"}},
       "{\"kind\":\"zipSlip\",\"path\":\"d\uFFFD\uFFFDx.md\"}"},
      {"encrypted",
       {{ok_first, "a"}, {"s.md", "secret text", ZipItem::kFile, true}},
       R"({"kind":"encryptedNotSupported"})"},
      {"bomb", {{ok_first, "a"}, {"b.md", std::string(5000, 'a')}}, R"({"kind":"bombRatio"})"},
      {"clutter only", {{"__MACOSX/._a", "x"}, {".DS_Store", "x"}}, R"({"kind":"emptyZip"})"},
      // The ratio test beats encryption, whatever the order of the entries.
      {"encrypted then bomb",
       {{"s.md", "secret", ZipItem::kFile, true}, {"b.md", std::string(5000, 'a')}},
       R"({"kind":"bombRatio"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path zip = zip_of(c.items);
    auto r = import(zip);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_json().dump(), c.json);
    EXPECT_FALSE(vault_->has_anything_at("/v/In"));
  }
  // An archive without entries is only its end record (libzip writes no file for it).
  std::string end_only(22, '\0');
  testing::put32(end_only, 0, 0x06054b50);
  testing::write_all(dir_ / "none.zip", end_only);
  auto none = import(dir_ / "none.zip");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_json().dump(), R"({"kind":"emptyZip"})");
}

TEST_F(ZipImportTest, RatioBoundaryAndUnreadableArchives) {
  // 1024 bytes are never ratio-tested; 2000 bytes of one letter are.
  auto small = import(zip_of({{"s.md", std::string(1024, 'a')}}), "/v/Small");
  EXPECT_TRUE(small);
  auto big = import(zip_of({{"s.md", std::string(2000, 'a')}}), "/v/Big");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ImportErrorKind::kBombRatio);

  testing::write_all(dir_ / "junk.zip", "this is not an archive");
  auto junk = import(dir_ / "junk.zip");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind, ImportErrorKind::kInvalidZip);
  EXPECT_FALSE(junk.error().text.empty());

  auto missing = check_zip_file(host_, (dir_ / "none.zip").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "zip file does not exist: " + (dir_ / "none.zip").string());
  EXPECT_FALSE(check_zip_file(host_, dir_.string()));
}

// The archive is read through the Fs the import is given: a read the system fails
// refuses the archive with the system's text, and nothing is written.
TEST_F(ZipImportTest, ArchiveTheSystemCannotReadIsRefused) {
  const fs::path zip = zip_of({{"a.md", "a"}});
  platform::FaultyFs faulty(host_);
  faulty.fail_always(platform::FsOp::kRead, EIO);
  auto r = import_zip(faulty, nullptr, zip.string(), "/v/In", vault_, cancel_,
                      std::chrono::steady_clock::now());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImportErrorKind::kInvalidZip);
  EXPECT_EQ(r.error().text, "Read error: Input/output error");
  EXPECT_GT(faulty.calls(platform::FsOp::kRead), 0);
  EXPECT_FALSE(vault_->read_bytes("/v/In"));
}

TEST_F(ZipImportTest, EntryThatInflatesPastItsDeclaredSizeAbortsAndLeavesNoFolder) {
  const fs::path zip = zip_of({{"a.md", "first"}, {"liar.md", testing::noisy_text(200000)}});
  std::string bytes = testing::read_all(zip);
  testing::set_declared_size(bytes, 1, 2000);
  testing::write_all(zip, bytes);
  auto r = import(zip);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImportErrorKind::kInvalidZip);
  EXPECT_NE(r.error().text.find("liar.md"), std::string::npos) << r.error().text;
  EXPECT_FALSE(vault_->has_anything_at("/v/In"));
}

// A local header that disagrees with the central directory about an entry makes
// the archive mean two things to two readers; it is refused before anything is
// written.
TEST_F(ZipImportTest, LocalHeaderThatDisagreesWithTheDirectoryIsRefused) {
  const struct {
    const char* label;
    size_t offset;  // into the second entry's local header
    bool wide;
    uint32_t value;
  } lies[] = {
      {"smaller size", 22, true, 2000}, {"larger size", 22, true, 2000000},
      {"compressed size", 18, true, 5}, {"checksum", 14, true, 0x12345678},
      {"name length", 26, false, 3},
  };
  for (const auto& lie : lies) {
    SCOPED_TRACE(lie.label);
    const fs::path zip = zip_of({{"a.md", "first"}, {"liar.md", testing::noisy_text(20000)}});
    std::string bytes = testing::read_all(zip);
    const size_t local = testing::get32(bytes, testing::central_records(bytes).at(1) + 42);
    if (lie.wide) {
      testing::put32(bytes, local + lie.offset, lie.value);
    } else {
      testing::put16(bytes, local + lie.offset, static_cast<uint16_t>(lie.value));
    }
    testing::write_all(zip, bytes);
    auto r = import(zip);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ImportErrorKind::kInvalidZip) << r.error().debug();
    EXPECT_FALSE(vault_->has_anything_at("/v/In"));
  }
}

// Entries that share one compressed stream could unpack to far more than the
// archive holds; such an archive is refused whole, whether the entries take new
// names or all repeat the stream's own.
TEST_F(ZipImportTest, EntriesSharingOneStreamAreRefused) {
  const fs::path one =
      zip_of({{"blob.bin", testing::noisy_text(1024 * 1024), ZipItem::kFile, false, true}});
  const std::string single = testing::read_all(one);
  for (const bool own_name : {false, true}) {
    for (const int copies : {40, 501}) {
      SCOPED_TRACE(std::to_string(copies) + (own_name ? " copies of one name" : " copies"));
      testing::write_all(dir_ / "shared.zip",
                         testing::overlapping_copies(single, copies, own_name));
      auto r = import(dir_ / "shared.zip");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ImportErrorKind::kInvalidZip) << r.error().debug();
      EXPECT_FALSE(vault_->has_anything_at("/v/In"));
    }
  }
}

// Entries whose data quote the local headers of the entries after them: each reads
// back whole and checks out, yet together they unpack to many times the archive.
TEST_F(ZipImportTest, EntriesHoldingOtherEntriesHeadersAreRefused) {
  const std::string kernel = testing::noisy_text(64 * 1024);
  testing::write_all(dir_ / "quoted.zip", testing::quoted_overlap(30, kernel));
  // libzip itself finds nothing wrong with it.
  int err = 0;
  zip_t* za = zip_open((dir_ / "quoted.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr) << err;
  zip_discard(za);

  auto r = import(dir_ / "quoted.zip");
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().to_json().dump(),
      R"({"kind":"invalidZip","reason":"zip entries overlap: q0.bin holds bytes of q1.bin"})");
  EXPECT_FALSE(vault_->has_anything_at("/v/In"));
  // One such entry alone is an ordinary archive.
  EXPECT_TRUE(import(zip_of({{"q.bin", kernel, ZipItem::kFile, false, true}}), "/v/One"));
}

// Names that are different bytes but the same file below the target would let one
// entry silently replace another; folders named twice are harmless.
TEST_F(ZipImportTest, NamesThatLandOnOneFileAreRefused) {
  const struct {
    std::vector<ZipItem> items;
    const char* reason;  // none: accepted
  } cases[] = {
      {{{"x/y.md", "one"}, {"x\\y.md", "two"}},
       "zip entries x/y.md and x\\y.md would write the same file"},
      {{{"x/y.md", "one"}, {"x//./y.md", "two"}},
       "zip entries x/y.md and x//./y.md would write the same file"},
      {{{"d/", "", ZipItem::kDir}, {"d", "file"}},
       "zip entries d/ and d would write the same file"},
      {{{"d/", "", ZipItem::kDir}, {"d\\", "", ZipItem::kDir}, {"d/a.md", "a"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items[1].name);
    auto r = import(zip_of(c.items));
    if (c.reason == nullptr) {
      ASSERT_TRUE(r) << r.error().debug();
      EXPECT_EQ(text_at("/v/In/d/a.md"), "a");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ImportErrorKind::kInvalidZip);
    EXPECT_EQ(r.error().text, c.reason);
    EXPECT_FALSE(vault_->has_anything_at("/v/In"));
  }
}

TEST_F(ZipImportTest, CancelAfterTheFirstProgressEventRemovesTheFolder) {
  const fs::path zip = zip_of({{"a.md", "a"}, {"b/c.md", "c"}});
  auto r = import_zip(
      host_, [this](const ImportProgress&) { cancel_->store(true); }, zip.string(), "/v/In", vault_,
      cancel_, std::chrono::steady_clock::now());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json().dump(), R"({"kind":"cancelled"})");
  EXPECT_FALSE(vault_->has_anything_at("/v/In"));
}

TEST_F(ZipImportTest, ExistingTargetIsRefused) {
  vault_->add_dir("/v/In");
  auto r = import(zip_of({{"a.md", "a"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json().dump(), R"({"kind":"targetExists","path":"/v/In"})");
  EXPECT_FALSE(vault_->has_anything_at("/v/In/a.md"));
}

TEST_F(ZipImportTest, BadEntriesAreSkippedWithReasonsAndTheRestIsWritten) {
  const fs::path zip = zip_of({
      {"a/", "", ZipItem::kDir},
      {"a/b.txt", "b"},
      {"x/y/z.txt", "z"},
      {"docs\\w.md", "w"},
      {"refused.md", "f"},
      {"crc.md", "crc data", ZipItem::kFile, false, true},
      {"__MACOSX/._enc", "hidden", ZipItem::kFile, true},
      {"Thumbs.db", "t"},
  });
  std::string bytes = testing::read_all(zip);
  const size_t crc_local = testing::get32(bytes, testing::central_records(bytes)[5] + 42);
  bytes[crc_local + 30 + std::string("crc.md").size()] ^= 0x20;  // first data byte
  testing::write_all(zip, bytes);
  // A name the vault refuses fails that entry alone.
  vault_->fail_writes.insert("/v/In/refused.md");
  vault_->write_error = storage::StorageError::invalid_path("refused.md", "not here");

  auto r = import(zip, "/v/In/");
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->target_path, "/v/In/");
  EXPECT_EQ(r->files_imported, 3u);
  EXPECT_EQ(r->dirs_imported, 1u);
  ASSERT_EQ(r->skipped.size(), 3u);
  EXPECT_EQ(r->skipped[0].path, "refused.md");
  EXPECT_EQ(r->skipped[0].reason, "write: Invalid path 'refused.md': not here");
  EXPECT_EQ(r->skipped[1].path, "crc.md");
  EXPECT_TRUE(r->skipped[1].reason.starts_with("read: ")) << r->skipped[1].reason;
  EXPECT_EQ(r->skipped[2].path, "(index 6)");
  EXPECT_TRUE(r->skipped[2].reason.starts_with("zip error: ")) << r->skipped[2].reason;
  EXPECT_EQ(text_at("/v/In/a/b.txt"), "b");
  EXPECT_EQ(text_at("/v/In/x/y/z.txt"), "z");
  EXPECT_EQ(text_at("/v/In/docs/w.md"), "w");
  EXPECT_EQ(text_at("/v/In/crc.md"), "<missing>");
  EXPECT_FALSE(vault_->has_anything_at("/v/In/Thumbs.db"));

  // The first event starts at 0 and the last reaches the total, skips or not.
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_.front().current, 0u);
  EXPECT_EQ(events_.front().total, 6u);
  EXPECT_EQ(events_.back().current, 6u);
  EXPECT_EQ(events_.back().current_file, "");
  ipc::OrderedJson j = *r;
  r->elapsed_ms = 0;
  ipc::OrderedJson fixed = *r;
  EXPECT_TRUE(fixed.dump().starts_with(
      R"({"targetPath":"/v/In/","filesImported":3,"dirsImported":1,"skipped":[{"path":"refused.md","reason":"write: Invalid path 'refused.md': not here"},)"));
  EXPECT_TRUE(fixed.dump().ends_with(R"(],"cancelled":false,"elapsedMs":0})"));
}

// A database vault whose disk is full stops the import alike.
TEST_F(ZipImportTest, FailedDatabaseWriteStopsTheImport) {
  vault_->fail_writes.insert("/v/In/b.md");
  vault_->write_error = storage::StorageError::database("database or disk is full");
  auto r = import(zip_of({{"a.md", "a"}, {"b.md", "b"}, {"c.md", "c"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().to_json().dump(),
      R"({"kind":"io","reason":"write /v/In/b.md: Database error: database or disk is full"})");
  EXPECT_FALSE(vault_->has_anything_at("/v/In"));
}

TEST_F(ZipImportTest, ProgressIsThrottledAndOnlyTheFirstHundredSkipsAreKept) {
  std::vector<ZipItem> items;
  for (int i = 0; i < 150; ++i) items.push_back({"f" + std::to_string(i) + ".md", "x"});
  for (int i = 0; i < 150; ++i) vault_->fail_writes.insert("/v/In/f" + std::to_string(i) + ".md");
  vault_->write_error = storage::StorageError::invalid_path("f.md", "not here");
  const fs::path archive = zip_of(items);
  const auto started = std::chrono::steady_clock::now();
  auto r = import(archive);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->skipped.size(), 100u);
  EXPECT_EQ(r->skipped.back().path, "f99.md");
  // The first event, one per 50 entries, the last, and at most one more per 100 ms
  // the run took (a slow machine's run is not a fast one's).
  EXPECT_LE(events_.size(), 5u + static_cast<size_t>(took.count() / 100));
  EXPECT_EQ(events_.back().current, 150u);
  ipc::OrderedJson p = events_.back();
  EXPECT_EQ(p.dump(), R"({"current":150,"total":150,"currentFile":""})");
}

TEST_F(ZipImportTest, ErrorsHaveTheirLogForm) {
  EXPECT_EQ((ImportError{ImportErrorKind::kZipSlip, "a/../b"}).debug(),
            R"(ZipSlip { path: "a/../b" })");
  EXPECT_EQ((ImportError{ImportErrorKind::kEncryptedNotSupported, {}}).debug(),
            "EncryptedNotSupported");
  EXPECT_EQ((ImportError{ImportErrorKind::kIo, "x"}).to_json().dump(),
            R"({"kind":"io","reason":"x"})");
}

}  // namespace
}  // namespace quillory::archive
