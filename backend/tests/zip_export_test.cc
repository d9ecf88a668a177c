/*
 * Runs export_to_zip on files and folders and reads the finished archives back with libzip to
 * check names, order, attributes and contents. Sources come from an in-memory provider or from a
 * real vault folder opened through the file-system provider. Where failures or call counts matter,
 * FaultyFs wraps the real file system. Failed exports are also checked for what they leave on
 * disk: the old destination must be intact and no ".part" file may remain beside it.
 */
#include "archive/zip_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "archive/zip_reader.h"
#include "memory_provider.h"
#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "zip_fixtures.h"

namespace quillory::archive {
namespace {

namespace fs = std::filesystem;
using testing::MemoryProvider;

// One entry as a reader of the archive finds it. Time and date stay in their packed DOS form
// because libzip's stat converts them to a time_t, which depends on the local time zone.
struct EntryFacts {
  std::string name;
  uint16_t method;
  uint32_t mode;
  uint16_t dos_time;
  uint16_t dos_date;
  uint8_t opsys;
};

std::vector<EntryFacts> entries_of(const fs::path& zip) {
  const std::string bytes = testing::read_all(zip);
  std::vector<EntryFacts> out;
  int err = 0;
  // ZIP_CHECKCONS makes the open fail when the archive's headers disagree with each other, so
  // opening is itself a check of the layout.
  zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  // A function that returns a value cannot use ASSERT, so the failure is recorded here and the
  // next line leaves with an empty list.
  EXPECT_NE(za, nullptr) << "zip_open " << err;
  if (za == nullptr) return out;
  // These are the byte offsets of the central directory records. Index i means the same entry here
  // and in libzip, since both follow the order of that directory.
  const auto records = testing::central_records(bytes);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    EntryFacts f;
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // The name in the stat belongs to the open archive, so it is copied before zip_discard ends
    // its life.
    f.name = st.name;
    f.method = st.comp_method;
    uint32_t attrs = 0;
    zip_file_get_external_attributes(za, i, 0, &f.opsys, &attrs);
    // Unix archivers keep the file mode in the upper 16 bits of the external attributes:
    // 0x81A40000 gives 0x81A4, which is 0100644.
    f.mode = attrs >> 16;
    // In a central directory record the time follows the 4-byte signature and four 2-byte fields,
    // hence offset 12, and the date comes right after it.
    f.dos_time = testing::get16(bytes, records[i] + 12);
    f.dos_date = testing::get16(bytes, records[i] + 14);
    out.push_back(f);
  }
  zip_discard(za);
  return out;
}

std::vector<std::string> names_of(const fs::path& zip) {
  std::vector<std::string> out;
  for (const auto& e : entries_of(zip)) out.push_back(e.name);
  return out;
}

// Each named entry of the archive at `zip` holds its text.
void expect_texts(const fs::path& zip, const std::map<std::string, std::string>& texts) {
  int err = 0;
  zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr) << err;
  for (const auto& [name, text] : texts) {
    zip_file_t* f = zip_fopen(za, name.c_str(), 0);
    EXPECT_NE(f, nullptr) << name;
    if (f == nullptr) continue;
    // One byte more than expected is asked for, so an entry that is too long shows up as a
    // difference instead of being cut to a matching prefix.
    std::string got(text.size() + 1, '\0');
    got.resize(static_cast<size_t>(zip_fread(f, got.data(), got.size())));
    zip_fclose(f);
    EXPECT_EQ(got, text) << name;
  }
  zip_discard(za);
}

// Gives each test its own folder on disk and an empty in-memory provider; gtest builds a new
// fixture object per test, so nothing carries over.
class ZipExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::fresh_test_dir("quillory-export");
    provider_ = std::make_shared<MemoryProvider>();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The plain case: real file system, in-memory source, permissive rules, no progress sink and no
  // cancel flag. Tests that need any of these changed call export_to_zip themselves.
  std::expected<ExportSummary, ExportError> run(const std::string& src, const fs::path& dest) {
    return export_to_zip(host_, provider_, src, dest.string(), kChosen,
                         std::chrono::steady_clock::now());
  }

  // As after the save dialog: the user chose the place and agreed to replace a file.
  const DestinationRules kChosen{{}, true, true};

  platform::PosixFs host_;
  fs::path dir_;
  std::shared_ptr<MemoryProvider> provider_;
};

TEST_F(ZipExportTest, FolderIsWalkedFoldersFirstSkippingHiddenChildren) {
  provider_->add_file("/v/Notes/b.md", "b");
  provider_->add_file("/v/Notes/A.md", "a");
  provider_->add_file("/v/Notes/.hidden", "h");
  provider_->add_file("/v/Notes/zeta/x.md", "x");
  provider_->add_file("/v/Notes/zeta/.git/config", "c");
  provider_->add_dir("/v/Notes/Alpha");
  const fs::path dest = dir_ / "out.zip";
  auto r = run("/v/Notes", dest);
  ASSERT_TRUE(r) << r.error().debug();
  // Folders come before files at each level, and a folder's contents follow it at once, so
  // zeta/x.md stands before A.md. The hidden .git folder is dropped together with the config file
  // inside it.
  EXPECT_EQ(names_of(dest),
            (std::vector<std::string>{"Notes/", "Notes/Alpha/", "Notes/zeta/", "Notes/zeta/x.md",
                                      "Notes/A.md", "Notes/b.md"}));
  EXPECT_EQ(r->files_exported, 3u);
  // The exported folder counts too: Notes, Alpha and zeta.
  EXPECT_EQ(r->dirs_exported, 3u);
  EXPECT_EQ(r->dest_path, dest.string());
  EXPECT_EQ(r->bytes_written, fs::file_size(dest));
  EXPECT_FALSE(fs::exists(dest.string() + ".part"));

  for (const EntryFacts& e : entries_of(dest)) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX);
    EXPECT_EQ(e.dos_time, 0x0000);
    // A DOS date holds the day in its low 5 bits, the month in the next 4 and the years since 1980
    // above them, so 0x0021 is 1 January 1980. Entries carry this fixed stamp and not the time of
    // the export.
    EXPECT_EQ(e.dos_date, 0x0021);
    const bool dir = e.name.ends_with('/');
    EXPECT_EQ(e.method, dir ? ZIP_CM_STORE : ZIP_CM_DEFLATE);
    // The mode includes the file type bits: 040000 for a folder, 0100000 for a regular file.
    EXPECT_EQ(e.mode, dir ? 040755u : 0100644u);
  }
}

TEST_F(ZipExportTest, NamesSortByTheirLowerCaseFormAndTiesKeepProviderOrder) {
  // The literals are split after the accented letter because a hex escape takes as many hex digits
  // as follow, and the "b" would be read as one of them.
  for (const char* name : {"Banana.md", "apple.md", "B.md", "b.md", "a.md.bak", "a.md",
                           "\xC3\x81"
                           "bd.md",
                           "\xC3\xA1"
                           "bc.md"}) {
    provider_->add_file(std::string("/v/N/") + name, "x");
  }
  const fs::path dest = dir_ / "out.zip";
  // Lowering must reach beyond ASCII. Both accented names start with á once lowered, so "bc"
  // against "bd" decides; by raw bytes the capital, C3 81, would come before C3 A1.
  ASSERT_TRUE(run("/v/N", dest));
  // The test provider lists children in descending byte order, so b.md precedes B.md.
  EXPECT_EQ(names_of(dest), (std::vector<std::string>{"N/", "N/a.md", "N/a.md.bak", "N/apple.md",
                                                      "N/b.md", "N/B.md", "N/Banana.md",
                                                      "N/\xC3\xA1"
                                                      "bc.md",
                                                      "N/\xC3\x81"
                                                      "bd.md"}));
}

TEST_F(ZipExportTest, SingleFilesEmptyFoldersAndTrailingSeparators) {
  provider_->add_file("/v/a.md", "hello");
  provider_->add_dir("/v/Empty");
  provider_->add_dir("/v/.dot");
  provider_->add_file("/v/.dot/n.md", "n");

  auto file = run("/v/a.md", dir_ / "a.zip");
  ASSERT_TRUE(file);
  // A single file is stored under its bare name, with no folder entry around it.
  EXPECT_EQ(names_of(dir_ / "a.zip"), std::vector<std::string>{"a.md"});
  EXPECT_EQ(file->files_exported, 1u);
  EXPECT_EQ(file->dirs_exported, 0u);

  // The trailing separators have to go before the last path segment is taken as the entry name, or
  // that name would be empty.
  auto empty = run("/v/Empty//", dir_ / "e.zip");
  ASSERT_TRUE(empty);
  EXPECT_EQ(names_of(dir_ / "e.zip"), std::vector<std::string>{"Empty/"});
  EXPECT_EQ(empty->dirs_exported, 1u);

  // Hidden names are skipped among children only; a hidden folder that is asked for by name is
  // exported.
  ASSERT_TRUE(run("/v/.dot", dir_ / "d.zip"));
  EXPECT_EQ(names_of(dir_ / "d.zip"), (std::vector<std::string>{".dot/", ".dot/n.md"}));
}

TEST_F(ZipExportTest, FailuresLeaveNoFilesBehind) {
  const fs::path dest = dir_ / "out.zip";
  // An earlier archive lies at the destination so that the check after the loop can tell whether a
  // failed export touched it.
  testing::write_all(dest, "old archive");
  // The provider is empty here, so /v/a.md is missing as well; the last case reports the
  // destination, which shows that it is checked before the source is looked up. A source made only
  // of separators counts as not found, and the error quotes it as it was given.
  const struct {
    std::string src;
    fs::path dest;
    std::string json;
  } cases[] = {
      {"", dest, R"({"kind":"notFound","path":""})"},
      {"//\\", dest, R"({"kind":"notFound","path":"//\\"})"},
      {"/v/missing", dest, R"({"kind":"notFound","path":"/v/missing"})"},
      {"/v/a.md", dir_ / "nope" / "out.zip",
       R"({"kind":"destInvalid","reason":"destination folder does not exist: )" +
           (dir_ / "nope").string() + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    auto r = run(c.src, c.dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_json().dump(), c.json);
    EXPECT_FALSE(fs::exists(c.dest.string() + ".part"));
  }
  EXPECT_EQ(testing::read_all(dest), "old archive");
  // The missing destination folder must not be created on the way to the error.
  EXPECT_FALSE(fs::exists(dir_ / "nope"));
}

// Fails every file-system step of an export in turn: the destination must always hold
// either its old bytes or a complete new archive.
TEST_F(ZipExportTest, FailedStepsNeverTearTheDestination) {
  provider_->add_file("/v/N/a.md", testing::noisy_text(20000));
  provider_->add_file("/v/N/sub/b.md", "b");
  const fs::path dest = dir_ / "out.zip";
  platform::FaultyFs faulty(host_);
  // A run without faults counts the file-system steps, so that the loop below can fail each of
  // them once.
  ASSERT_TRUE(export_to_zip(faulty, provider_, "/v/N", dest.string(), kChosen, {}));
  const int steps = faulty.calls(platform::FsOp::kAny);
  // Guards against a count so low that the loop would prove next to nothing.
  ASSERT_GT(steps, 5);
  for (int n = 1; n <= steps; ++n) {
    SCOPED_TRACE(n);
    // The old archive is put back each round, since an earlier round may have replaced it. This
    // write does not go through the faulty file system, so it uses up none of the counted steps.
    testing::write_all(dest, "old archive");
    faulty.reset();
    faulty.fail_nth(platform::FsOp::kAny, n, EIO);
    auto r = export_to_zip(faulty, provider_, "/v/N", dest.string(), kChosen, {});
    // If the old bytes are still there, the export must have reported failure. If they are gone,
    // the new archive must be whole, but the result is left open, because a step that fails after
    // the replacement may still be reported.
    if (testing::read_all(dest) == "old archive") {
      EXPECT_FALSE(r);
    } else {
      EXPECT_EQ(names_of(dest), (std::vector<std::string>{"N/", "N/sub/", "N/sub/b.md", "N/a.md"}));
    }

    // The first step looks at the destination's folder.
    if (!r) {
      EXPECT_EQ(r.error().kind, n == 1 ? ExportErrorKind::kDestInvalid : ExportErrorKind::kIo)
          << r.error().debug();
    }
  }
}

// Whatever step fails, nothing half-built stays beside the destination (only the
// removal of it is best effort, so its own failure is left out).
TEST_F(ZipExportTest, ThePartFileGoesAfterEveryFailure) {
  provider_->add_file("/v/N/a.md", testing::noisy_text(20000));
  const fs::path dest = dir_ / "out.zip";
  platform::FaultyFs faulty(host_);
  using platform::FsOp;
  for (const FsOp op : {FsOp::kCreateNew, FsOp::kWrite, FsOp::kSync, FsOp::kClose, FsOp::kRename,
                        FsOp::kStat, FsOp::kLstat, FsOp::kCanonical}) {
    faulty.reset();
    // Calls are counted separately for each operation. The reset before this run clears the fault
    // planned for the previous operation, which would otherwise spoil the count.
    ASSERT_TRUE(export_to_zip(faulty, provider_, "/v/N", dest.string(), kChosen, {}));
    const int calls = faulty.calls(op);
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << n);
      faulty.reset();
      faulty.fail_nth(op, n, EIO);
      // An export may survive some faults, so success is allowed here, and only a failed run is
      // searched for leftovers.
      if (!export_to_zip(faulty, provider_, "/v/N", dest.string(), kChosen, {})) {
        EXPECT_FALSE(fs::exists(dest.string() + ".part"));
      }
    }
  }
}

// Files are read and compressed ahead of the writer, several hundred at a time.
// However the entries fall into those chunks, the archive keeps the walk's order and
// bytes, and the first failure in that order is the one reported.
TEST_F(ZipExportTest, ReadAheadKeepsArchiveOrderBytesAndTheFirstFailure) {
  // The expected order is built alongside the files, following the walk: N/, N/a/ and its 300
  // files, N/b/, then the 300 files directly in N.
  std::vector<std::string> order = {"N/", "N/a/"};
  std::map<std::string, std::string> data;
  auto add_files = [&](const std::string& folder) {
    for (int i = 0; i < 300; ++i) {
      // Counting from 1000 keeps the numbers at four digits, so sorting the names as text gives
      // the order of i.
      const std::string name = folder + "/f" + std::to_string(1000 + i) + ".md";
      // Sizes run from 100 to 2193 bytes in steps of 7, so within a folder contents given to the
      // wrong entry would not match.
      data[name] = testing::noisy_text(100 + static_cast<size_t>(i) * 7, i + 1);
      provider_->add_file("/v/" + name, data[name]);
      order.push_back(name);
    }
  };
  add_files("N/a");
  order.push_back("N/b/");
  provider_->add_dir("/v/N/b");
  add_files("N");

  const fs::path dest = dir_ / "out.zip";
  auto r = run("/v/N", dest);
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->files_exported, 600u);
  EXPECT_EQ(r->dirs_exported, 3u);
  EXPECT_EQ(names_of(dest), order);
  expect_texts(dest, data);

  // Each case sets a failure against one that comes later in the walk but may be met sooner by
  // reading ahead. Reading a/f1010.md comes before listing N/b, listing N/a comes before the files
  // of N, and f1280.md comes before f1299.md.
  const struct {
    std::set<std::string> reads, lists;
    std::string reason;
  } failures[] = {
      {{"/v/N/a/f1010.md"}, {"/v/N/b"}, "read /v/N/a/f1010.md: IO error: unreadable"},
      {{"/v/N/f1000.md"}, {"/v/N/a"}, "read dir /v/N/a: IO error: unlistable"},
      {{"/v/N/f1299.md", "/v/N/f1280.md"}, {}, "read /v/N/f1280.md: IO error: unreadable"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.reason);
    // Both sets are replaced in every round, so faults from one case do not leak into the next.
    provider_->fail_reads = f.reads;
    provider_->fail_lists = f.lists;
    const fs::path failed = dir_ / "failed.zip";
    auto r = run("/v/N", failed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ExportErrorKind::kIo);
    EXPECT_EQ(r.error().text, f.reason);
    EXPECT_FALSE(fs::exists(failed));
    EXPECT_FALSE(fs::exists(failed.string() + ".part"));
  }
}

// A file too large to read ahead goes into the archive stored, read twice in pieces
// (its checksum, then its bytes), with the progress told; one that changes between
// the two reads, or a cancel, fails the export and leaves no archive.
TEST_F(ZipExportTest, LargeFilesAreStreamedWithProgressAndCanBeCancelled) {
  // Its reads take a while, as a large file's do, so that progress is told.
  struct Changing : MemoryProvider {
    // Counts the chunked reads across the provider's whole life; mutable because read_chunks is
    // const.
    mutable int passes = 0;
    bool change = false;
    storage::StorageResult<void> read_chunks(
        std::string_view path, size_t chunk,
        const std::function<bool(std::span<const uint8_t>)>& sink) const override {
      // The swap happens as the second read starts, after the checksum has been taken. The new
      // contents are again 40 MiB long, so comparing sizes would not reveal the change.
      if (++passes == 2 && change) {
        const_cast<Changing*>(this)->add_file(std::string(path), std::string(40 << 20, 'y'));
      }
      return StorageProvider::read_chunks(path, chunk, [&](std::span<const uint8_t> piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The sink's answer is handed back unchanged, so the exporter keeps its say over the read.
        return sink(piece);
      });
    }
  };
  auto provider = std::make_shared<Changing>();
  std::string large = testing::noisy_text(40 << 20, 7);
  provider->add_file("/v/Big/large.bin", large);
  provider->add_file("/v/Big/small.md", "small");
  std::vector<ExportProgress> told;
  const auto sink = [&](const ExportProgress& p) { told.push_back(p); };
  const fs::path dest = dir_ / "big.zip";
  auto r = export_to_zip(host_, provider, "/v/Big", dest.string(), kChosen,
                         std::chrono::steady_clock::now(), sink);
  ASSERT_TRUE(r) << r.error().debug();
  // Both passes belong to large.bin; small.md does not go through read_chunks.
  EXPECT_EQ(provider->passes, 2);
  // The large file counts once for each of its two reads and small.md once with its 5 bytes: 2 *
  // 41943040 + 5 = 83886085.
  const uint64_t total = 2 * large.size() + 5;
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().current, total);
  EXPECT_EQ(told.back().total, total);
  std::map<std::string, uint16_t> methods;
  for (const EntryFacts& e : entries_of(dest)) methods[e.name] = e.method;
  EXPECT_EQ(methods["Big/large.bin"], ZIP_CM_STORE);
  EXPECT_EQ(methods["Big/small.md"], ZIP_CM_DEFLATE);
  int err = 0;
  zip_t* za = zip_open(dest.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr) << err;
  zip_file_t* f = zip_fopen(za, "Big/large.bin", 0);
  ASSERT_NE(f, nullptr);
  std::string got(large.size() + 1, '\0');
  got.resize(static_cast<size_t>(zip_fread(f, got.data(), got.size())));
  zip_fclose(f);
  zip_discard(za);
  // Compared as a plain truth value because EXPECT_EQ would print both 40 MiB strings on a
  // mismatch.
  EXPECT_TRUE(got == large);

  // The count starts again so that the change falls on the second read of this export.
  provider->passes = 0;
  provider->change = true;
  const fs::path changed = dir_ / "changed.zip";
  auto moved = export_to_zip(host_, provider, "/v/Big", changed.string(), kChosen, {});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text, "write Big/large.bin: the file changed while it was written");
  EXPECT_FALSE(fs::exists(changed));
  EXPECT_FALSE(fs::exists(changed.string() + ".part"));

  provider->change = false;
  // The flag is raised from the progress callback, so the cancel arrives while the export is
  // running and has to be noticed after a report.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const fs::path cancelled = dir_ / "cancelled.zip";
  auto stopped = export_to_zip(
      host_, provider, "/v/Big", cancelled.string(), kChosen, {},
      [&](const ExportProgress&) { cancel->store(true); }, cancel);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ExportErrorKind::kCancelled);
  EXPECT_EQ(stopped.error().to_json().dump(), R"({"kind":"cancelled"})");
  EXPECT_FALSE(fs::exists(cancelled));
  EXPECT_FALSE(fs::exists(cancelled.string() + ".part"));
}

// The archive never replaces a file the vault keeps itself, whatever the vault kind,
// nor lands inside what is exported; links and ".." do not get it there either.
TEST_F(ZipExportTest, DestinationsThatWouldHarmTheVaultAreRefused) {
  const fs::path vault = dir_ / "vault";
  fs::create_directories(vault / "Notes/sub");
  fs::create_directories(vault / ".quillory");
  std::ostringstream diagnostics;
  const storage::ProviderHandle provider =
      storage::open_fs_provider(vault.string(), host_, diagnostics);
  // Contents that every refused export must leave as they are; they are compared again after the
  // loop.
  const std::map<std::string, std::string> kept = {
      {".quillory/quillory.db", "db"},   {".quillory/quillory.db-wal", "wal"},
      {".quillory/settings.json", "{}"}, {"Notes/a.md", "note"},
      {"Notes/sub/b.md", "b"},
  };
  for (const auto& [rel, text] : kept) testing::write_all(vault / rel, text);
  // Both links lie outside the vault but lead into it, so a check on the destination's text alone
  // would let them through.
  fs::create_directory_symlink(vault / ".quillory", dir_ / "hidden-link");
  fs::create_directory_symlink(vault / "Notes", dir_ / "notes-link");
  const std::string v = vault.string();
  // The destinations include names that do not exist yet, such as metadata.db and new.zip: the
  // whole .quillory folder is closed, not just the files in it. The last two cases export a file
  // onto itself and the whole vault into one of its own folders.
  const struct {
    std::string src;
    std::string dest;
  } cases[] = {
      {v + "/Notes", v + "/.quillory/quillory.db"},
      {v + "/Notes", v + "/.quillory/quillory.db-wal"},
      {v + "/Notes", v + "/.quillory/settings.json"},
      {v + "/Notes", v + "/.quillory/metadata.db"},
      {v + "/Notes", v + "/Notes/../.quillory/new.zip"},
      {v + "/Notes", (dir_ / "hidden-link/quillory.db").string()},
      {v + "/Notes", v + "/Notes/a.md"},
      {v + "/Notes", v + "/Notes/sub/out.zip"},
      {v + "/Notes", (dir_ / "notes-link/out.zip").string()},
      {v + "/Notes/a.md", v + "/Notes/a.md"},
      {v, v + "/Notes/all.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    auto r =
        export_to_zip(host_, provider, c.src, c.dest, kChosen, std::chrono::steady_clock::now());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ExportErrorKind::kDestInvalid) << r.error().debug();
    // The error names the destination as the caller wrote it, not the place a link or ".."
    // resolves to.
    EXPECT_NE(r.error().text.find(c.dest), std::string::npos) << r.error().text;
    EXPECT_FALSE(fs::exists(c.dest + ".part"));
  }
  for (const auto& [rel, text] : kept) EXPECT_EQ(testing::read_all(vault / rel), text) << rel;

  // Beside the exported folder, in the vault itself, is fine.
  auto beside = export_to_zip(host_, provider, v + "/Notes/sub", v + "/Notes/sub.zip", kChosen,
                              std::chrono::steady_clock::now());
  // "Notes/sub.zip" begins with the text "Notes/sub" but is not inside that folder, so the
  // containment check has to compare whole path segments.
  ASSERT_TRUE(beside) << beside.error().debug();
  EXPECT_EQ(names_of(vault / "Notes/sub.zip"), (std::vector<std::string>{"sub/", "sub/b.md"}));
}

// A folder vault's notes are read through the exported folder's own handles, with a
// few look-ups for the whole tree rather than several a note; a note reached by a link
// inside the vault is still read through that link's checks, and a link out of the
// vault, or a pipe, is left out as before.
TEST_F(ZipExportTest, AFolderVaultIsReadThroughItsFoldersWithTheLinkChecksKept) {
  const fs::path vault = dir_ / "vault";
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 60; ++i) {
    // Spreads the notes over three folders, 20 in each; number 7 becomes Notes/d1/n7.md.
    const std::string rel = "Notes/d" + std::to_string(i % 3) + "/n" + std::to_string(i) + ".md";
    fs::create_directories((vault / rel).parent_path());
    testing::write_all(vault / rel, "note " + std::to_string(i));
    expected[rel] = "note " + std::to_string(i);
  }
  fs::create_directories(vault / "Other");
  testing::write_all(vault / "Other/target.md", "reached by a link");
  fs::create_symlink(vault / "Other/target.md", vault / "Notes/d0/link.md");
  expected["Notes/d0/link.md"] = "reached by a link";
  testing::write_all(dir_ / "outside.md", "outside");
  fs::create_symlink(dir_ / "outside.md", vault / "Notes/d1/out.md");
  // Opening a pipe for reading normally blocks until something opens it for writing, so an export
  // that tried to read this one could hang.
  ASSERT_EQ(mkfifo((vault / "Notes/d2/pipe.md").c_str(), 0600), 0);
  platform::FaultyFs faulty(host_);
  std::ostringstream diagnostics;
  // The provider also works through the counting file system, so its own look-ups are included in
  // the limit checked below.
  const storage::ProviderHandle provider =
      storage::open_fs_provider(vault.string(), faulty, diagnostics);
  const fs::path dest = dir_ / "notes.zip";
  // Drops the calls made while the vault was opened; only those of the export are to count.
  faulty.reset();
  auto r = export_to_zip(faulty, provider, (vault / "Notes").string(), dest.string(), kChosen,
                         std::chrono::steady_clock::now());
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->files_exported, expected.size());
  // A few paths resolved for the folders, the links and the destination; none a note.
  EXPECT_LT(faulty.calls(platform::FsOp::kCanonical), 30);

  expect_texts(dest, expected);
  const std::vector<std::string> names = names_of(dest);
  // expect_texts looks up only the names it is given, so the absence of the outside link and the
  // pipe needs its own check.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Notes/d1/out.md"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Notes/d2/pipe.md"), 0);
}

// Where the archive may go beyond the vault's own folder: never onto a file of the
// vault or a folder, never into the application's own folders, and outside the vault
// only where the save dialog chose and onto an existing file only once it asked.
TEST_F(ZipExportTest, DestinationRulesKeepTheUsersFiles) {
  const fs::path vault = dir_ / "vault";
  const fs::path app_dir = dir_ / "config/Quillory";
  const fs::path outside = dir_ / "elsewhere";
  for (const fs::path& folder : {vault / "Notes", vault / "pics", app_dir, outside}) {
    fs::create_directories(folder);
  }
  testing::write_all(vault / "Notes/a.md", "a");
  testing::write_all(vault / "note.md", "note");
  testing::write_all(vault / "pics/pic.png", "picture");
  testing::write_all(app_dir / "settings.json", "{\"approved\":[]}");
  testing::write_all(outside / "old.zip", "old archive");
  std::ostringstream diagnostics;
  const storage::ProviderHandle provider =
      storage::open_fs_provider(vault.string(), host_, diagnostics);
  const std::string v = vault.string();
  // The fields are the application's own folders, whether a place outside the vault is allowed,
  // and whether an existing file may be replaced. The three sets differ only in the last two.
  const DestinationRules tool{{app_dir.string()}, true, false};
  const DestinationRules chosen{{app_dir.string()}, true, true};
  const DestinationRules unchosen{{app_dir.string()}, false, false};
  // The order matters because the cases share files. The refusals for old.zip and new.zip outside
  // the vault come before the cases that write them, and new.zip must still be absent when the set
  // without leave to replace writes it.
  const struct {
    std::string dest;
    // Held by reference, so the rule sets above must outlive this table.
    const DestinationRules& rules;
    std::string reason;  // empty: written
  } cases[] = {
      {v + "/note.md", chosen,
       "destination is a file of the vault, which an archive never replaces"},
      {v + "/pics/pic.png", tool,
       "destination is a file of the vault, which an archive never replaces"},
      {v, chosen, "destination is a folder, not a file name"},
      {outside.string(), chosen, "destination is a folder, not a file name"},
      {(app_dir / "settings.json").string(), chosen,
       "destination is inside the application's own folder " + app_dir.string()},
      {(app_dir / "new.zip").string(), tool,
       "destination is inside the application's own folder " + app_dir.string()},
      {(outside / "old.zip").string(), tool,
       "destination already exists, and only the save dialog's question may replace it"},
      {(outside / "new.zip").string(), unchosen,
       "destination outside the vault was not chosen in the save dialog"},
      {v + "/pics/new.zip", unchosen, ""},
      {(outside / "new.zip").string(), tool, ""},
      {(outside / "old.zip").string(), chosen, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    auto r = export_to_zip(host_, provider, v + "/Notes", c.dest, c.rules, {});
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << r.error().debug();
      EXPECT_EQ(names_of(c.dest), (std::vector<std::string>{"Notes/", "Notes/a.md"}));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ExportErrorKind::kDestInvalid);
    EXPECT_EQ(r.error().text, c.reason + ": " + c.dest);
    EXPECT_FALSE(fs::exists(c.dest + ".part"));
  }
  EXPECT_EQ(testing::read_all(vault / "note.md"), "note");
  EXPECT_EQ(testing::read_all(vault / "pics/pic.png"), "picture");
  EXPECT_EQ(testing::read_all(app_dir / "settings.json"), "{\"approved\":[]}");
  EXPECT_FALSE(fs::exists(v + ".part"));

  // A source the vault refuses is not "missing": its text says why.
  testing::write_all(dir_ / "secret.md", "secret");
  auto foreign = export_to_zip(host_, provider, (dir_ / "secret.md").string(),
                               (outside / "s.zip").string(), chosen, {});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_json().dump(), R"({"kind":"io","reason":"Invalid path ')" +
                                                  (dir_ / "secret.md").string() +
                                                  R"(': outside the vault"})");
}

TEST_F(ZipExportTest, ErrorsHaveTheirLogForm) {
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // macro arguments. Quotes, backslashes and newlines in the text come out escaped.
  EXPECT_EQ((ExportError{ExportErrorKind::kIo, "read \"a\\b\": x\n"}).debug(),
            R"(Io { reason: "read \"a\\b\": x\n" })");
  // A kind without a text prints as its bare name, with no reason field.
  EXPECT_EQ((ExportError{ExportErrorKind::kTooLarge, {}}).debug(), "TooLarge");
  EXPECT_EQ((ExportError{ExportErrorKind::kEmpty, {}}).to_json().dump(), R"({"kind":"empty"})");
}

TEST_F(ZipExportTest, SummaryKeysKeepTheirOrder) {
  // Sorted keys would start with bytesWritten; here they keep the order of the summary's fields.
  ipc::OrderedJson j = ExportSummary{"/t/x.zip", 2, 1, 300, 7};
  EXPECT_EQ(
      j.dump(),
      R"({"destPath":"/t/x.zip","filesExported":2,"dirsExported":1,"bytesWritten":300,"elapsedMs":7})");
}

TEST_F(ZipExportTest, ManyEntriesGetTheLargeArchiveEndRecord) {
  // The plain end record of a zip file counts entries in 16 bits, at most 65535, so 70000 folders
  // force the Zip64 record.
  for (int i = 0; i < 70000; ++i) provider_->add_dir("/v/Big/d" + std::to_string(i));
  const fs::path dest = dir_ / "big.zip";
  auto r = run("/v/Big", dest);
  ASSERT_TRUE(r);
  int err = 0;
  zip_t* za = zip_open(dest.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr) << err;
  // The 70000 folders and Big itself.
  EXPECT_EQ(zip_get_num_entries(za, 0), 70001);
  zip_discard(za);
  // The import's own reading of the layout follows that record too.
  FileBytes bytes(host_, *host_.open_read(dest.string()));
  // An empty text means that no fault was found in the layout.
  EXPECT_EQ(entry_layout_fault(bytes, 70001), "");
}

}  // namespace
}  // namespace quillory::archive
