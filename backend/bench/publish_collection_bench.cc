// Publishing a whole collection into a fresh local site, side by side with Hugo
// building the same notes into a site with tag pages.
//
// For 1,000 and 10,000 notes (about 1 KB of Markdown each, three tags out of 200, two
// wikilinks to other notes, two of four small images), each round runs, in turn:
//   - the command tool with one local_html_publish_collection request (the notes
//     with their images, as a plug-in sends them), into an empty destination and a
//     vault without manifests;
//   - `hugo` over the same notes (front matter with title, date and tags; the images
//     as static files), into an empty output folder.
// Both are timed as whole processes, start-up and input included, and their peak
// resident memory is the kernel's own count for the finished child. The figures are
// medians of the rounds. Then, in this process, the collection run's steps are timed
// at 10,000 notes.
//
// Targets: our run under 1.0x Hugo's time at 10,000 notes, and our cost from 1,000 to
// 10,000 notes growing at most 12x.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_process.h"
#include "ipc/value_writer.h"
#include "platform/posix_fs.h"
#include "publish/local_publisher.h"
#include "publish/publishers/publish_collection.h"
#include "publish/records.h"
#include "publish/text.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quillory;

constexpr int kRounds = 3;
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

// About 1 KB: headings, text, a list, two wikilinks and two images.
std::string markdown_of(int n, int notes) {
  std::string md = fmt::format("# {}\n\nThe plan for day {} of the trip. ", title_of(n), n);
  while (md.size() < 600) md += "We walk along the river and stop for lunch in the old town. ";
  md += fmt::format("\n\n## Links\n\n- See [[{}]] for the day before.\n- And [[{}]] later.\n\n",
                    title_of((n + notes - 1) % notes), title_of((n + 7) % notes));
  md +=
      fmt::format("![map](img/{}.png)\n\n![view](img/{}.png)\n\n", n % kImages, (n + 1) % kImages);
  while (md.size() < 1024) md += "More words about the weather and the food. ";
  md += '\n';
  return md;
}

std::string date_of(int n) { return std::to_string(1700000000 + n * 600); }

// The request lines: settings, then the collection.
std::string requests(const stdfs::path& dest, int notes) {
  ipc::OrderedJson settings{
      {"cmd", "local_html_set_settings"},
      {"args", {{"settings", {{"destination_path", dest.string()}, {"flat_layout", true}}}}}};
  ipc::OrderedJson list = ipc::OrderedJson::array();
  for (int n = 0; n < notes; ++n) {
    ipc::OrderedJson assets = ipc::OrderedJson::object();
    for (int k : {n % kImages, (n + 1) % kImages}) {
      const std::string bytes = image_bytes(k);
      assets[fmt::format("img/{}.png", k)] = {
          {"ext", "png"}, {"bytes", std::vector<uint8_t>(bytes.begin(), bytes.end())}};
    }
    list.push_back({{"slug", fmt::format("note-{}", n)},
                    {"title", title_of(n)},
                    {"date_iso", date_of(n)},
                    {"excerpt", "A day of the trip."},
                    {"tags", tags_of(n)},
                    {"source_md", markdown_of(n, notes)},
                    {"assets", std::move(assets)}});
  }
  ipc::OrderedJson publish{{"cmd", "local_html_publish_collection"},
                           {"args", {{"userId", "bench"}, {"notes", std::move(list)}}}};
  return settings.dump() + "\n" + publish.dump() + "\n";
}

// The same notes as a Hugo site: front matter, the Markdown, the images as static
// files, and templates for pages, lists and tag pages.
void make_hugo_site(const stdfs::path& site, int notes) {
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
  for (int n = 0; n < notes; ++n) {
    std::string tags;
    for (const std::string& t : tags_of(n))
      tags += fmt::format("{}\"{}\"", tags.empty() ? "" : ", ", t);
    const int64_t secs = 1700000000 + int64_t{n} * 600;
    const publish::CivilDate day = publish::civil_from_days(secs / 86400);
    put(site / fmt::format("content/posts/note-{}.md", n),
        fmt::format(
            "---\ntitle: \"{}\"\ndate: {:04}-{:02}-{:02}T{:02}:{:02}:00Z\ntags: [{}]\n---\n{}",
            title_of(n), day.year, day.month, day.day, secs % 86400 / 3600, secs % 3600 / 60, tags,
            markdown_of(n, notes)));
  }
}

struct Measure {
  double ms = -1;
  double peak_mib = -1;
  bool ok = false;
};

// Runs `argv` with HOME at `home`, `input` on standard input and standard output into
// `output`; the wall time and the child's peak resident memory.
Measure run_process(const std::vector<std::string>& argv, const std::string& home,
                    const std::string& input, const std::string& output) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    setenv("HOME", home.c_str(), 1);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(var);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

bool has_hugo() { return system("command -v hugo >/dev/null 2>&1") == 0; }

std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Figures {
  double ours_ms, ours_mib, hugo_ms = -1, hugo_mib = -1, ratio = -1;
};

Figures compare(const stdfs::path& work, int notes, bool hugo) {
  const stdfs::path home = work / "home";
  const stdfs::path vault = home / "vault";
  const stdfs::path dest = home / "site";
  const stdfs::path hugo_site = work / "hugo";
  stdfs::remove_all(work);
  put(home / ".config/Quillory/settings.json",
      fmt::format("{{\"lastOpenedVault\": \"{}\"}}", vault.string()));
  stdfs::create_directories(vault);
  put(work / "requests.jsonl", requests(dest, notes));
  if (hugo) make_hugo_site(hugo_site, notes);

  std::vector<double> ours, ours_mib, theirs, theirs_mib, ratios;
  for (int round = 0; round < kRounds; ++round) {
    stdfs::remove_all(dest);
    stdfs::remove_all(vault / ".quillory/published");
    const Measure m = run_process({QUILLORY_IPC_BINARY}, home.string(),
                                  (work / "requests.jsonl").string(), (work / "answer").string());
    const std::string answer = slurp(work / "answer");
    if (!m.ok || answer.find("\n{\"ok\":[{") == std::string::npos) {
      fmt::print(stderr, "the collection publish failed: {}\n", answer.substr(0, 400));
      std::exit(1);
    }
    ours.push_back(m.ms);
    ours_mib.push_back(m.peak_mib);
    if (!hugo) continue;
    stdfs::remove_all(work / "hugo-out");
    const Measure h =
        run_process({"hugo", "--quiet", "-s", hugo_site.string(), "-d",
                     (work / "hugo-out").string(), "--cacheDir", (work / "hugo-cache").string()},
                    home.string(), "", (work / "hugo-log").string());
    if (!h.ok) {
      fmt::print(stderr, "hugo failed: {}\n", slurp(work / "hugo-log").substr(0, 400));
      std::exit(1);
    }
    theirs.push_back(h.ms);
    theirs_mib.push_back(h.peak_mib);
    ratios.push_back(m.ms / h.ms);
  }
  Figures f{bench::median(ours), bench::median(ours_mib)};
  if (hugo) {
    f.hugo_ms = bench::median(theirs);
    f.hugo_mib = bench::median(theirs_mib);
    f.ratio = bench::median(ratios);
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
  const std::string lines = requests(home / "site", notes);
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

int main() {
  const stdfs::path work = stdfs::temp_directory_path() / "quillory-collection-bench";
  const bool hugo = has_hugo();
  if (!hugo) {
    fmt::print(
        "hugo is not installed (Debian package hugo): printing our figures without the "
        "comparison\n");
  }
  fmt::print("{:>6} | {:>10} {:>9} | {:>10} {:>9} | {:>9}\n", "notes", "ours ms", "ours MiB",
             "hugo ms", "hugo MiB", "ours/hugo");
  std::map<int, Figures> figures;
  for (int notes : {1000, 10000}) {
    const Figures f = compare(work, notes, hugo);
    figures[notes] = f;
    fmt::print("{:>6} | {:>10.0f} {:>9.1f} | {:>10.0f} {:>9.1f} | {:>8.2f}x\n", notes, f.ours_ms,
               f.ours_mib, f.hugo_ms, f.hugo_mib, f.ratio);
  }
  const Figures& large = figures[10000];
  fmt::print("\nat 10,000 notes: {:.0f} ms, {:.2f}x Hugo's {:.0f} ms (target: under 1.0x)\n",
             large.ours_ms, large.ratio, large.hugo_ms);
  fmt::print("growth 1,000 -> 10,000 notes: {:.1f}x (target: at most 12x)\n",
             large.ours_ms / figures[1000].ours_ms);
  fmt::print("peak memory at 10,000 notes: {:.1f} MiB (Hugo {:.1f} MiB)\n", large.ours_mib,
             large.hugo_mib);
  phases(work, 10000);
  stdfs::remove_all(work);
  return 0;
}
