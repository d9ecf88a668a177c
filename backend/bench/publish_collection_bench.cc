// Publishing a whole collection into a fresh local site, side by side with Hugo
// building the same notes into a site with tag pages.
//
// For 1,000 and 10,000 notes of the benchmarks' corpus (about 3 KB of Markdown each,
// with wikilinks to other notes and code fences naming their languages, which both
// sides highlight), three tags out of 200 and two of four small images, each round
// runs, in turn (each side first in every other round):
//   - the command tool with one local_html_publish_collection request (the notes
//     with their images, as a plug-in sends them), into an empty destination and a
//     vault without manifests;
//   - `hugo` over the same notes (front matter with title, date and tags; the images
//     as static files), into an empty output folder.
// Both are timed as whole processes, start-up and input included, started by fork and
// exec from a helper forked before the notes were made, and their peak resident
// memory is the kernel's own count for the finished child. Then, into the sites of
// the last round, rounds of one more note each: the command tool with one
// local_html_publish_note request, beside Hugo building its site again with that note
// added (it has no other way to take one in). The figures are medians and ranges of
// the rounds, the ratios taken pair by pair. Then, in this process, the collection
// run's steps are timed at the largest count.
//
// Aims: our run at most 0.3x Hugo's time at 1,000 and 10,000 notes, one more note at
// most 0.05x Hugo's rebuild, and our cost from 1,000 to 10,000 notes growing at most
// 12x.
//
// Usage: publish_collection_bench [note counts...]   (default: 1000 10000)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_process.h"
#include "ipc/value_writer.h"
#include "note_corpus.h"
#include "platform/posix_fs.h"
#include "publish/local_publisher.h"
#include "publish/publishers/publish_collection.h"
#include "publish/records.h"
#include "publish/text.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quillory;

constexpr int kRounds = 7;
constexpr int kTagPool = 200;
constexpr int kImages = 4;

void put(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string title_of(int n) { return fmt::format("Note {}", n); }

std::vector<std::string> tags_of(int n) {
  return {fmt::format("topic-{}", n % kTagPool), fmt::format("topic-{}", (n * 7 + 3) % kTagPool),
          fmt::format("topic-{}", (n * 13 + 11) % kTagPool)};
}

// A small image file: a PNG header and some bytes, different for each of the four.
std::string image_bytes(int k) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  while (bytes.size() < 300) bytes += static_cast<char>('a' + k);
  return bytes;
}

// A note of the corpus and two images; its wikilinks name other notes by title.
std::string markdown_of(const bench::NoteCorpus& corpus, int n) {
  return corpus.note(n) +
         fmt::format("![map](img/{}.png)\n\n![view](img/{}.png)\n", n % kImages, (n + 1) % kImages);
}

std::string date_of(int n) { return std::to_string(1700000000 + n * 600); }

// Note `n` as a plug-in sends it: its fields, its Markdown and its two images.
ipc::OrderedJson note_json(const bench::NoteCorpus& corpus, int n) {
  ipc::OrderedJson assets = ipc::OrderedJson::object();
  for (int k : {n % kImages, (n + 1) % kImages}) {
    const std::string bytes = image_bytes(k);
    assets[fmt::format("img/{}.png", k)] = {
        {"ext", "png"}, {"bytes", std::vector<uint8_t>(bytes.begin(), bytes.end())}};
  }
  return {{"slug", fmt::format("note-{}", n)},
          {"title", title_of(n)},
          {"date_iso", date_of(n)},
          {"excerpt", "A day of the trip."},
          {"tags", tags_of(n)},
          {"source_md", markdown_of(corpus, n)},
          {"assets", std::move(assets)}};
}

// The settings request line, then `publish` as a line.
std::string with_settings(const stdfs::path& dest, const ipc::OrderedJson& publish) {
  ipc::OrderedJson settings{
      {"cmd", "local_html_set_settings"},
      {"args", {{"settings", {{"destination_path", dest.string()}, {"flat_layout", true}}}}}};
  return settings.dump() + "\n" + publish.dump() + "\n";
}

// The request lines: settings, then the collection.
std::string requests(const bench::NoteCorpus& corpus, const stdfs::path& dest, int notes) {
  ipc::OrderedJson list = ipc::OrderedJson::array();
  for (int n = 0; n < notes; ++n) list.push_back(note_json(corpus, n));
  return with_settings(dest, {{"cmd", "local_html_publish_collection"},
                              {"args", {{"userId", "bench"}, {"notes", std::move(list)}}}});
}

// The request lines that publish note `n` alone.
std::string one_note_requests(const bench::NoteCorpus& corpus, const stdfs::path& dest, int n) {
  return with_settings(dest, {{"cmd", "local_html_publish_note"},
                              {"args", {{"userId", "bench"}, {"note", note_json(corpus, n)}}}});
}

// Note `n` as a page of the Hugo site: front matter, then the Markdown.
void put_hugo_note(const bench::NoteCorpus& corpus, const stdfs::path& site, int n) {
  std::string tags;
  for (const std::string& t : tags_of(n))
    tags += fmt::format("{}\"{}\"", tags.empty() ? "" : ", ", t);
  const int64_t secs = 1700000000 + int64_t{n} * 600;
  const publish::CivilDate day = publish::civil_from_days(secs / 86400);
  put(site / fmt::format("content/posts/note-{}.md", n),
      fmt::format(
          "---\ntitle: \"{}\"\ndate: {:04}-{:02}-{:02}T{:02}:{:02}:00Z\ntags: [{}]\n---\n{}",
          title_of(n), day.year, day.month, day.day, secs % 86400 / 3600, secs % 3600 / 60, tags,
          markdown_of(corpus, n)));
}

// The same notes as a Hugo site: front matter, the Markdown, the images as static
// files, and templates for pages, lists and tag pages.
void make_hugo_site(const bench::NoteCorpus& corpus, const stdfs::path& site, int notes) {
  put(site / "config.toml",
      "baseURL = \"https://example.org/\"\ntitle = \"Bench\"\n[taxonomies]\ntag = \"tags\"\n");
  put(site / "layouts/_default/baseof.html",
      "<!doctype html><html><head><title>{{ .Title }}</title></head>"
      "<body>{{ block \"main\" . }}{{ end }}</body></html>\n");
  put(site / "layouts/_default/single.html",
      "{{ define \"main\" }}<article><h1>{{ .Title }}</h1><time>{{ .Date }}</time>"
      "{{ range .Params.tags }}<a href=\"/tags/{{ . | urlize }}/\">{{ . }}</a>{{ end }}"
      "{{ .Content }}</article>{{ end }}\n");
  put(site / "layouts/_default/list.html",
      "{{ define \"main\" }}<h1>{{ .Title }}</h1><ul>{{ range .Pages }}<li><a "
      "href=\"{{ .RelPermalink }}\">{{ .Title }}</a></li>{{ end }}</ul>{{ end }}\n");
  for (int k = 0; k < kImages; ++k) put(site / fmt::format("static/img/{}.png", k), image_bytes(k));
  for (int n = 0; n < notes; ++n) put_hugo_note(corpus, site, n);
}

bool has_hugo() { return system("command -v hugo >/dev/null 2>&1") == 0; }

struct Figures {
  std::vector<double> ours_ms, ours_mib, hugo_ms, hugo_mib, ratios;
  // One more note into the site just built: ours alone, Hugo building the site again.
  std::vector<double> one_ms, one_hugo_ms, one_ratios;
};

void print_figure(const char* what, const std::vector<double>& figures, const char* unit) {
  const auto [low, high] = bench::range(figures);
  fmt::print("  {:<13} {:>8.1f} {} ({:.1f}-{:.1f})", what, bench::median(figures), unit, low, high);
}

Figures compare(bench::Spawner& spawner, const bench::NoteCorpus& corpus, const stdfs::path& work,
                int notes, bool hugo) {
  const stdfs::path home = work / "home";
  const stdfs::path vault = home / "vault";
  const stdfs::path dest = home / "site";
  const stdfs::path hugo_site = work / "hugo";
  stdfs::remove_all(work);
  put(home / ".config/Quillory/settings.json",
      fmt::format("{{\"lastOpenedVault\": \"{}\"}}", vault.string()));
  stdfs::create_directories(vault);
  const std::string request_lines = requests(corpus, dest, notes);
  if (hugo) make_hugo_site(corpus, hugo_site, notes);
  const std::vector<std::string> hugo_argv = {"hugo",       "--quiet",
                                              "-s",         hugo_site.string(),
                                              "-d",         (work / "hugo-out").string(),
                                              "--cacheDir", (work / "hugo-cache").string()};

  // One round: our request lines, then Hugo (each side first in every other round),
  // ours answering `answer` and Hugo exiting cleanly; `before_hugo` readies its site.
  const auto round_of = [&](int round, const std::string& lines, std::string_view answer,
                            const std::function<void()>& before_hugo) {
    std::pair<bench::Run, bench::Run> runs;
    auto& [m, h] = runs;
    const auto ours = [&] {
      m = spawner.run({QUILLORY_IPC_BINARY, "--place=" + dest.string()}, home.string(), lines,
                      work.string());
    };
    const auto theirs = [&] {
      before_hugo();
      h = spawner.run(hugo_argv, home.string(), "", work.string());
    };
    if (round % 2 == 0 || !hugo) {
      ours();
      if (hugo) theirs();
    } else {
      theirs();
      ours();
    }
    if (m.status != 0 || m.out.find(answer) == std::string::npos) {
      fmt::print(stderr, "the publish failed: {}\n", m.out.substr(0, 400));
      std::exit(1);
    }
    if (hugo && h.status != 0) {
      fmt::print(stderr, "hugo failed with status {}\n", h.status);
      std::exit(1);
    }
    return runs;
  };

  Figures f;
  for (int round = 0; round < kRounds; ++round) {
    stdfs::remove_all(dest);
    stdfs::remove_all(vault / ".quillory/published");
    stdfs::remove_all(work / "hugo-out");
    const auto [m, h] = round_of(round, request_lines, "\n{\"ok\":[{", [] {});
    f.ours_ms.push_back(m.ms);
    f.ours_mib.push_back(m.peak_mb);
    if (!hugo) continue;
    f.hugo_ms.push_back(h.ms);
    f.hugo_mib.push_back(h.peak_mb);
    f.ratios.push_back(m.ms / h.ms);
  }

  // The sites of the last round stay; each round adds a note of its own to both.
  for (int round = 0; round < kRounds; ++round) {
    const int n = notes + round;
    const auto [m, h] = round_of(round, one_note_requests(corpus, dest, n), "\n{\"ok\":{",
                                 [&] { put_hugo_note(corpus, hugo_site, n); });
    f.one_ms.push_back(m.ms);
    if (!hugo) continue;
    f.one_hugo_ms.push_back(h.ms);
    f.one_ratios.push_back(m.ms / h.ms);
  }
  return f;
}

// The steps of one collection run at `notes` notes, in this process.
void phases(const stdfs::path& work, int notes) {
  const stdfs::path home = work / "home";
  const stdfs::path vault = home / "vault";
  stdfs::remove_all(work);
  put(vault / ".quillory/plugins/quillory-local-html-publisher/settings.json",
      fmt::format(R"({{"destination_path": "{}", "flat_layout": true}})",
                  (home / "site").string()));
  const std::string lines = requests(bench::NoteCorpus(), home / "site", notes);
  auto request = ipc::Json::parse(lines.substr(lines.find('\n') + 1));
  auto list = publish::note_input_list_from_value(request["args"]["notes"]);
  if (!list) std::exit(1);
  platform::PosixFs fs;
  const publish::LocalHtmlPublisher publisher(fs, vault.string());
  std::vector<std::pair<std::string, double>> steps;
  auto last = Clock::now();
  auto results = publish::publish_collection(
      fs, publisher, std::move(*list), "bench", [&](std::string_view step) {
        const auto now = Clock::now();
        steps.emplace_back(step, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
      });
  if (!results) {
    fmt::print(stderr, "{}\n", publish::display_publish_error(results.error()));
    std::exit(1);
  }
  fmt::print("\nsteps of one run at {} notes, in this process (ms):", notes);
  for (const auto& [step, ms] : steps) fmt::print("  {} {:.0f}", step, ms);
  fmt::print("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Before the notes exist, so that the processes it starts do not count them.
  bench::Spawner spawner;
  // A folder of its own, so that two runs at once on one machine do not share it.
  const bench::TempHome scratch;
  if (scratch.path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const stdfs::path work = stdfs::path(scratch.path()) / "collection";
  const bool hugo = has_hugo();
  if (!hugo) {
    fmt::print(
        "hugo is not installed (Debian package hugo): printing our figures without the "
        "comparison\n");
  }
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 10000};
  std::sort(counts.begin(), counts.end());
  const bench::NoteCorpus corpus;
  std::map<int, Figures> figures;
  for (int notes : counts) {
    const Figures f = compare(spawner, corpus, work, notes, hugo);
    figures[notes] = f;
    fmt::print("{} notes, {} rounds:\n", notes, kRounds);
    print_figure("quillory-ipc", f.ours_ms, "ms");
    print_figure("peak", f.ours_mib, "MiB");
    fmt::print("\n");
    if (hugo) {
      print_figure("hugo", f.hugo_ms, "ms");
      print_figure("peak", f.hugo_mib, "MiB");
      fmt::print("\n");
      print_figure("ours / hugo", f.ratios, "x ");
      fmt::print("  memory {:.2f}x\n", bench::median(f.ours_mib) / bench::median(f.hugo_mib));
    }
    fmt::print("one more note into that site:\n");
    print_figure("quillory-ipc", f.one_ms, "ms");
    fmt::print("\n");
    if (hugo) {
      print_figure("hugo rebuild", f.one_hugo_ms, "ms");
      fmt::print("\n");
      print_figure("ours / hugo", f.one_ratios, "x ");
      fmt::print("\n");
    }
    std::fflush(stdout);
  }
  const int most = counts.back();
  const Figures& large = figures[most];
  if (hugo) {
    for (const auto& [notes, f] : figures) {
      fmt::print(
          "at {} notes: {:.0f} ms, {:.2f}x Hugo's {:.0f} ms (aim: at most 0.3x); one more "
          "note {:.0f} ms, {:.3f}x Hugo's rebuild {:.0f} ms (aim: at most 0.05x)\n",
          notes, bench::median(f.ours_ms), bench::median(f.ratios), bench::median(f.hugo_ms),
          bench::median(f.one_ms), bench::median(f.one_ratios), bench::median(f.one_hugo_ms));
    }
  }
  if (counts.size() > 1) {
    fmt::print("growth {} -> {} notes: {:.1f}x (target from 1,000 to 10,000: at most 12x)\n",
               counts.front(), most,
               bench::median(large.ours_ms) / bench::median(figures[counts.front()].ours_ms));
  }
  fmt::print("peak memory figures cannot read below {:.1f} MiB, the starting helper's own\n",
             spawner.floor_mb());
  phases(work, most);
  stdfs::remove_all(work);
  return 0;
}
