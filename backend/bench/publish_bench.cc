// Publishing one note into a local site that already holds many notes.
//
// For sites of 1,000 and 10,000 notes, in the flat and the nested layout, with no
// tags and with 500 tags (three per note): the vault gets one manifest per note and
// the destination a site index, a record of published files and the site pages (one
// publish before the timed ones writes them). Then single notes are published one
// after another through the same code as the command, and each step's time, the
// files written and the syncs are printed, the median of the runs. The notes are
// those of the benchmarks' corpus.
//
// Targets: one publish at 10,000 notes under 1 s, and the cost from 1,000 to 10,000
// notes growing roughly linearly (about 10x or less).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench_process.h"
#include "note_corpus.h"
#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "publish/local_publisher.h"
#include "publish/publishers/publish_note.h"
#include "publish/publishers/site_index.h"
#include "publish/records.h"
#include "publish/settings.h"
#include "publish/text.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quillory;

constexpr int kRuns = 7;
constexpr int kTagCount = 500;
constexpr int kTagsPerNote = 3;

void put(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> tags_of(int n, bool tagged) {
  std::vector<std::string> out;
  if (!tagged) return out;
  for (int k = 0; k < kTagsPerNote; ++k)
    out.push_back(fmt::format("topic {}", (n * 7 + k * 131) % kTagCount));
  return out;
}

std::string slug_of(int n) { return fmt::format("note-{}", n); }

// A vault with `notes` manifests, and a destination with their site index and a
// record that names their pages.
void make_site(const stdfs::path& vault, const stdfs::path& dest, int notes, bool flat,
               bool tagged) {
  std::vector<publish::IndexEntry> entries;
  std::string record = "quillory-published-files 1\n";
  for (int n = 0; n < notes; ++n) {
    const std::string slug = slug_of(n);
    const std::string date = std::to_string(1600000000 + n * 60);
    entries.push_back({slug, fmt::format("Note {}", n), date, "An excerpt of the note.",
                       tags_of(n, tagged), std::nullopt});
    const std::string page = flat ? (dest / (slug + ".html")).string() : (dest / slug).string();
    publish::PublishedManifest m;
    m.stable_id = fmt::format("local-{}", n);
    m.user_id = "u";
    m.slug = slug;
    m.tags = tags_of(n, tagged);
    m.publications.push_back({std::string(publish::kLocalPublisherId),
                              std::string(publish::kLocalPublisherName),
                              publish::file_url_for_path(page),
                              slug + "-1",
                              {},
                              20000,
                              date});
    put(vault / ".quillory/published" / (slug + ".manifest.json"),
        *publish::serialize_published_manifest(m, publish::JsonForm::kPretty));
    record += flat ? slug + ".html\n" : fmt::format("{0}/\n{0}/index.html\n", slug);
  }
  publish::sort_newest_first(entries);
  put(dest / ".quillory/index-data.json", *publish::index_entries_to_json(entries));
  put(dest / ".quillory/published-files.txt", record);
  put(vault / ".quillory/plugins/quillory-local-html-publisher/settings.json",
      fmt::format(
          R"({{"destination_path": "{}", "flat_layout": {}, "site_url": "https://example.org"}})",
          dest.string(), flat));
}

struct Run {
  std::map<std::string, double> phase_ms;
  double total_ms = 0;
  int files = 0;
  int syncs = 0;
};

Run publish_one(platform::PosixFs& posix, const std::string& vault, int n, bool tagged) {
  platform::FaultyFs counting(posix);
  const publish::LocalHtmlPublisher publisher(counting, vault);
  publish::NoteInput note;
  note.slug = slug_of(n);
  note.title = fmt::format("Note {}", n);
  note.date_iso = std::to_string(1700000000 + n);
  note.tags = tags_of(n, tagged);
  static const bench::NoteCorpus corpus;
  note.source_md = corpus.note(n);
  Run run;
  auto last = Clock::now();
  const auto start = last;
  auto result =
      publish::publish_note(counting, publisher, std::move(note), "u", [&](std::string_view phase) {
        const auto now = Clock::now();
        run.phase_ms[std::string(phase)] =
            std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
      });
  run.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!result) {
    std::cerr << "publish failed: " << publish::display_publish_error(result.error()) << "\n";
    std::exit(1);
  }
  // Every file written goes through one rename into place.
  run.files = counting.calls(platform::FsOp::kRename);
  run.syncs = counting.calls(platform::FsOp::kSync) + counting.calls(platform::FsOp::kSyncDir);
  return run;
}

}  // namespace

int main() {
  const stdfs::path work = stdfs::temp_directory_path() / "quillory-publish-bench";
  platform::PosixFs posix;
  const std::vector<std::string> phases = {"settings", "render",     "load site",
                                           "plan",     "write note", "site pages"};
  fmt::print("{:>6} {:>6} {:>4} {:>9} |", "notes", "layout", "tags", "total ms");
  for (const std::string& p : phases) fmt::print(" {:>10}", p);
  fmt::print(" | {:>5} {:>5}\n", "files", "syncs");

  std::map<std::string, double> totals;  // "layout tags notes" -> median ms
  for (bool tagged : {false, true}) {
    for (bool flat : {true, false}) {
      for (int notes : {1000, 10000}) {
        stdfs::remove_all(work);
        const stdfs::path vault = work / "vault";
        const stdfs::path dest = work / "site";
        make_site(vault, dest, notes, flat, tagged);
        (void)publish_one(posix, vault.string(), notes, tagged);  // writes the site pages
        std::vector<Run> runs;
        for (int i = 1; i <= kRuns; ++i)
          runs.push_back(publish_one(posix, vault.string(), notes + i, tagged));
        std::vector<double> total;
        for (const Run& r : runs) total.push_back(r.total_ms);
        const double t = bench::median(total);
        totals[fmt::format("{} {} {}", flat, tagged, notes)] = t;
        fmt::print("{:>6} {:>6} {:>4} {:>9.1f} |", notes, flat ? "flat" : "nested",
                   tagged ? kTagCount : 0, t);
        for (const std::string& p : phases) {
          std::vector<double> v;
          for (const Run& r : runs) v.push_back(r.phase_ms.at(p));
          fmt::print(" {:>10.1f}", bench::median(v));
        }
        fmt::print(" | {:>5} {:>5}\n", runs.back().files, runs.back().syncs);
      }
    }
  }
  stdfs::remove_all(work);

  fmt::print(
      "\none publish at 10,000 notes (target: under 1000 ms; growth 1,000 -> 10,000 "
      "roughly linear, about 10x or less):\n");
  for (bool tagged : {false, true}) {
    for (bool flat : {true, false}) {
      const double small = totals[fmt::format("{} {} {}", flat, tagged, 1000)];
      const double large = totals[fmt::format("{} {} {}", flat, tagged, 10000)];
      fmt::print(
          "  {:<6} {:>3} tags: {:7.1f} ms (target < 1000 ms)   growth {:4.1f}x (target ~10x)\n",
          flat ? "flat" : "nested", tagged ? kTagCount : 0, large, large / small);
    }
  }
  return 0;
}
