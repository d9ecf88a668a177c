// Vault ZIP export and import against Info-ZIP on the same notes, whole process
// against whole process: quillory-ipc answering one `export_path_to_zip` or
// `import_zip_to_vault` request and exiting, against `zip -q -r -6` and `unzip -q`,
// all started the same way. The notes are the shared corpus: 10,000 notes of about
// 3 KB in folders of 1,000 below the vault's "Notes" folder. Both imports unpack the
// archive our export wrote. Runs take turns (ours, zip, ours, unzip, unzip + sync,
// ...); each figure is the median and range of the runs, with the process's peak
// resident memory beside its time.
//
// Our import syncs every file it wrote before it reports success; unzip leaves its
// files in the page cache. So the import also stands beside `unzip` followed by
// `sync -f` on the same file system (time only: the shell that runs the two does not
// count their memory).
//
// Usage: archive_bench [notes [runs]]   (default: 10000 notes, 7 runs)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"
#include "note_corpus.h"

namespace {

namespace stdfs = std::filesystem;
using quillory::bench::median;
using quillory::bench::range;

struct Side {
  explicit Side(const char* n) : name(n) {}
  const char* name;
  std::vector<double> ms, mb;
  void add(const quillory::bench::Run& r) {
    ms.push_back(r.ms);
    mb.push_back(r.peak_mb);
  }
};

void print(const Side& side, const Side* anchor, bool with_memory = true) {
  const auto [low, high] = range(side.ms);
  std::printf("  %-22s %8.1f ms (%.1f-%.1f)", side.name, median(side.ms), low, high);
  if (with_memory) std::printf("  peak %5.1f MB", median(side.mb));
  if (anchor != nullptr) {
    std::printf("   time %.2fx %s", median(side.ms) / median(anchor->ms), anchor->name);
    if (with_memory) {
      std::printf(", memory %.2fx (target <= 2)", median(side.mb) / median(anchor->mb));
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  quillory::bench::Spawner spawner;  // first, before this process holds anything
  const int notes = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  quillory::bench::TempHome home;
  if (home.path().empty() || notes <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: archive_bench [notes [runs]]\n");
    return 2;
  }
  // The vault that quillory-ipc serves for this home.
  const stdfs::path vault = stdfs::path(home.path()) / "Documents" / "Quillory";
  if (!quillory::bench::NoteCorpus().write_vault(vault / "Notes", 0, notes)) {
    std::fprintf(stderr, "cannot write the notes\n");
    return 1;
  }
  const std::string ours_zip = home.path() + "/ours.zip";
  const std::string info_zip = home.path() + "/info.zip";
  const std::string imported = (vault / "Imported").string();
  const std::string unzipped = home.path() + "/unzipped";
  const std::string export_request = R"({"cmd":"export_path_to_zip","args":{"srcPath":")" +
                                     (vault / "Notes").string() + R"(","destZipPath":")" +
                                     ours_zip + "\"}}\n";
  const std::string import_request = R"({"cmd":"import_zip_to_vault","args":{"zipPath":")" +
                                     ours_zip + R"(","targetAbsPath":")" + imported + "\"}}\n";
  const std::string files_field = "\"filesImported\":" + std::to_string(notes) + ",";
  // The archive outside the vault is a place of the tool's, as a save dialog's answer is.
  const std::string place = "--place=" + ours_zip;

  Side export_ours{"quillory-ipc export"}, zip{"zip -r -6"}, import_ours{"quillory-ipc import"},
      unzip{"unzip"}, unzip_synced{"unzip + sync -f"};
  const auto failed = [](const char* what, const quillory::bench::Run& r) {
    std::printf("%s failed (status %d): %s\n", what, r.status, r.out.substr(0, 300).c_str());
    return 1;
  };
  for (int run = 0; run < runs; ++run) {
    stdfs::remove(ours_zip);
    const auto ours_out =
        spawner.run({QUILLORY_IPC_BINARY, place}, home.path(), export_request, home.path());
    // Progress events may come first; the answer is the last line.
    if (ours_out.status != 0 || (!ours_out.out.starts_with("{\"ok\":") &&
                                 ours_out.out.find("\n{\"ok\":") == std::string::npos)) {
      return failed("export", ours_out);
    }
    export_ours.add(ours_out);
    stdfs::remove(info_zip);
    const auto zip_out = spawner.run(
        {"sh", "-c", "cd \"$1\" && exec zip -q -r -6 \"$2\" Notes", "sh", vault.string(), info_zip},
        home.path(), "", home.path());
    if (zip_out.status != 0) return failed("zip", zip_out);
    zip.add(zip_out);

    stdfs::remove_all(imported);
    const auto ours_in =
        spawner.run({QUILLORY_IPC_BINARY, place}, home.path(), import_request, home.path());
    if (ours_in.status != 0 || ours_in.out.find(files_field) == std::string::npos) {
      return failed("import", ours_in);
    }
    import_ours.add(ours_in);
    stdfs::remove_all(unzipped);
    const auto unzip_out =
        spawner.run({"unzip", "-q", ours_zip, "-d", unzipped}, home.path(), "", home.path());
    if (unzip_out.status != 0) return failed("unzip", unzip_out);
    unzip.add(unzip_out);
    stdfs::remove_all(unzipped);
    const auto synced_out = spawner.run(
        {"sh", "-c", "unzip -q \"$1\" -d \"$2\" && exec sync -f \"$2\"", "sh", ours_zip, unzipped},
        home.path(), "", home.path());
    if (synced_out.status != 0) return failed("unzip + sync", synced_out);
    unzip_synced.add(synced_out);
  }
  std::printf(
      "%d notes of about %zu bytes; archives: ours %.2f MB, Info-ZIP %.2f MB; %d runs each,"
      " interleaved\n",
      notes, quillory::bench::NoteCorpus::kNoteBytes, stdfs::file_size(ours_zip) / 1e6,
      stdfs::file_size(info_zip) / 1e6, runs);
  print(zip, nullptr);
  print(export_ours, &zip);
  print(unzip, nullptr);
  print(unzip_synced, nullptr, false);
  print(import_ours, &unzip);
  std::printf("  import time %.2fx unzip + sync -f\n",
              median(import_ours.ms) / median(unzip_synced.ms));
  std::printf("  peak memory figures cannot read below %.1f MB, the starting helper's own\n",
              spawner.floor_mb());
  return 0;
}
