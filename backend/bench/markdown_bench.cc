// Markdown to HTML beside cmark-gfm, like with like, on the benchmarks' note corpus
// (notes of the corpus one after another; fences without a language, so that nothing
// is highlighted, as cmark-gfm highlights nothing):
//
// 1. One 100 KB note converted per call on one thread in this process: our
//    markdown_to_html with a note export's options against the cmark-gfm library
//    called as its own program calls it (a parser with the table, strikethrough,
//    autolink, tagfilter and tasklist extensions, feed, finish, render to HTML, free).
//    Rounds alternate the sides, each timing a batch of conversions; the figures are
//    the median and range of the rounds' times per conversion and of their ratios.
//    Peak memory: the growth of a forked copy of this process over its resident size
//    (free heap memory given back to the system first) while it converts the note a
//    few times, forked before either side has converted anything. Target: at most 1.5x the
//    library's time.
// 2. A 10 MB document as whole processes: md-to-html (our converter, same options,
//    one thread per hardware thread) against the `cmark-gfm` program with the same
//    extensions, both reading the file named on their command line and writing the
//    HTML to a file, both started by fork and exec from a helper forked before the
//    corpus was made; pairs of runs alternate and the first pair only warms up.
//    Median and range of time and peak memory (the kernel's count for the reaped
//    process). Targets: at most 1.0x cmark-gfm's time and 1.5x its peak memory. The
//    same conversion as a publish_md_to_html request to quillory-ipc is printed
//    beside it: that adds reading the request and writing the answer as JSON.
// 3. The 100 KB note with fences naming their languages: what highlighting adds.
// 4. Hostile inputs that make naive parsers slow: time and output size, ours beside
//    the library's on the same text.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "ipc/value_writer.h"
#include "markdown/markdown.h"
#include "note_corpus.h"

namespace {

using quillory::bench::median;
using quillory::bench::range;
using quillory::markdown::markdown_to_html;
using quillory::markdown::MdToHtmlOptions;
using Clock = std::chrono::steady_clock;

constexpr size_t kNoteBytes = 100 * 1024;
constexpr size_t kDocumentBytes = 10 * 1024 * 1024;
constexpr int kRounds = 15;
constexpr int kPerRound = 20;
constexpr int kProcessPairs = 7;

const std::map<std::string, std::string> kNoResolver;

// What a note export passes: wikilinks linked where the resolver knows them (this
// corpus's targets are not in it), the GitHub-flavoured set, front matter left out.
MdToHtmlOptions export_options() {
  MdToHtmlOptions opts;
  opts.wikilink_mode = quillory::markdown::WikilinkMode::kLinkIfResolved;
  opts.shared_resolver = &kNoResolver;
  return opts;
}

constexpr const char* kExtensions[] = {"table", "strikethrough", "autolink", "tagfilter",
                                       "tasklist"};

// The library as the cmark-gfm program drives it.
size_t cmark_gfm_html(const std::string& md) {
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE);
  for (const char* name : kExtensions) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(parser, md.data(), md.size());
  cmark_node* doc = cmark_parser_finish(parser);
  char* html = cmark_render_html(doc, CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser));
  const size_t size = std::strlen(html);
  std::free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return size;
}

size_t ours_html(const std::string& md) { return markdown_to_html(md, export_options()).size(); }

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds per conversion over a batch.
double batch_ms(const std::function<size_t(const std::string&)>& convert, const std::string& md,
                int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (convert(md) == 0) std::abort();
  }
  return ms_since(start) / count;
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  double pages_total = 0;
  double pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return pages_resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The growth of peak resident memory over the resident size at the start, in a
// forked copy of this process that converts `md` a few times.
double peak_growth_mb(const std::function<size_t(const std::string&)>& convert,
                      const std::string& md) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    // Free memory left in the heap would otherwise serve the first side's allocations
    // without adding to its resident size.
    malloc_trim(0);
    const double before = resident_mb();
    for (int i = 0; i < 5; ++i) (void)convert(md);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double growth = static_cast<double>(usage.ru_maxrss) / 1024.0 - before;
    _exit(write(pipe_fds[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
  }
  close(pipe_fds[1]);
  double growth = -1;
  if (pid < 0 || read(pipe_fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(pipe_fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return growth;
}

void one_note_in_process(const std::string& note) {
  // Before anything here converts, so that the copies start from nothing of either side.
  const double ours_mb = peak_growth_mb(ours_html, note);
  const double lib_mb = peak_growth_mb(cmark_gfm_html, note);
  for (int i = 0; i < 5; ++i) (void)ours_html(note), (void)cmark_gfm_html(note);
  std::vector<double> ours;
  std::vector<double> lib;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    // Each side goes first in every other round.
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = batch_ms(ours_html, note, kPerRound);
      b = batch_ms(cmark_gfm_html, note, kPerRound);
    } else {
      b = batch_ms(cmark_gfm_html, note, kPerRound);
      a = batch_ms(ours_html, note, kPerRound);
    }
    ours.push_back(a);
    lib.push_back(b);
    ratios.push_back(a / b);
  }
  const auto [ours_low, ours_high] = range(ours);
  const auto [lib_low, lib_high] = range(lib);
  const auto [ratio_low, ratio_high] = range(ratios);
  std::printf(
      "one %zu KB note, one thread, in process, %d rounds of %d:\n"
      "  cmark-gfm library       %7.3f ms per conversion (%.3f-%.3f), %6.1f MB peak growth\n"
      "  markdown_to_html        %7.3f ms per conversion (%.3f-%.3f), %6.1f MB peak growth\n"
      "  ratio %.2fx (%.2f-%.2f), target <= 1.5x; memory %.2fx\n",
      note.size() / 1024, kRounds, kPerRound, median(lib), lib_low, lib_high, lib_mb, median(ours),
      ours_low, ours_high, ours_mb, median(ratios), ratio_low, ratio_high, ours_mb / lib_mb);
}

struct ProcessFigures {
  std::vector<double> ms;
  std::vector<double> mb;
  size_t out_bytes = 0;
};

void print_process(const char* name, const ProcessFigures& f) {
  const auto [ms_low, ms_high] = range(f.ms);
  const auto [mb_low, mb_high] = range(f.mb);
  std::printf("  %-34s %7.1f ms (%.1f-%.1f)  peak %6.1f MB (%.1f-%.1f)  %zu bytes out\n", name,
              median(f.ms), ms_low, ms_high, median(f.mb), mb_low, mb_high, f.out_bytes);
}

bool record(const quillory::bench::Run& run, ProcessFigures& f) {
  if (run.status != 0) return false;
  f.ms.push_back(run.ms);
  f.mb.push_back(run.peak_mb);
  f.out_bytes = run.out.size();
  return true;
}

void document_as_processes(quillory::bench::Spawner& spawner, const std::string& document) {
  quillory::bench::TempHome home;
  const std::string path = home.path() + "/document.md";
  std::ofstream(path, std::ios::binary) << document;
  const quillory::ipc::OrderedJson request = {
      {"cmd", "publish_md_to_html"},
      {"args",
       {{"md", document},
        {"opts",
         {{"wikilink_mode", "link_if_resolved"}, {"gfm", true}, {"strip_frontmatter", true}}}}}};
  const std::string request_line = *quillory::ipc::encode_compact(request) + "\n";
  std::vector<std::string> cmark = {"cmark-gfm", "--unsafe"};
  for (const char* name : kExtensions) cmark.insert(cmark.end(), {"-e", name});
  cmark.push_back(path);
  const std::vector<std::string> ours = {QUILLORY_MD_TO_HTML_BINARY, path};
  const std::vector<std::string> ipc = {QUILLORY_IPC_BINARY};

  ProcessFigures theirs_f;
  ProcessFigures ours_f;
  ProcessFigures ipc_f;
  std::vector<double> ratios;
  std::vector<double> mb_ratios;
  for (int pair = 0; pair <= kProcessPairs; ++pair) {
    // Each side goes first in every other pair.
    quillory::bench::Run a;
    quillory::bench::Run b;
    if (pair % 2 == 0) {
      a = spawner.run(ours, home.path(), "", home.path());
      b = spawner.run(cmark, home.path(), "", home.path());
    } else {
      b = spawner.run(cmark, home.path(), "", home.path());
      a = spawner.run(ours, home.path(), "", home.path());
    }
    const quillory::bench::Run c = spawner.run(ipc, home.path(), request_line, home.path());
    if (a.status != 0 || b.status != 0 || c.status != 0 || !c.out.starts_with("{\"ok\":")) {
      std::printf("10 MB document: a run failed (md-to-html %d, cmark-gfm %d, quillory-ipc %d)\n",
                  a.status, b.status, c.status);
      return;
    }
    if (pair == 0) continue;
    record(a, ours_f);
    record(b, theirs_f);
    record(c, ipc_f);
    ratios.push_back(a.ms / b.ms);
    mb_ratios.push_back(a.peak_mb / b.peak_mb);
  }
  const auto [low, high] = range(ratios);
  const auto [mb_low, mb_high] = range(mb_ratios);
  std::printf("%.1f MB document, whole processes, %d pairs after one to warm up:\n",
              static_cast<double>(document.size()) / (1024.0 * 1024.0), kProcessPairs);
  print_process("cmark-gfm program, 1 thread", theirs_f);
  const std::string threads = std::to_string(std::thread::hardware_concurrency());
  print_process(("md-to-html, " + threads + " threads").c_str(), ours_f);
  print_process(("quillory-ipc request, " + threads + " threads").c_str(), ipc_f);
  std::printf(
      "  md-to-html / cmark-gfm: time %.2fx (%.2f-%.2f), target <= 1.0x; "
      "peak memory %.2fx (%.2f-%.2f), target <= 1.5x\n",
      median(ratios), low, high, median(mb_ratios), mb_low, mb_high);
  std::printf("  quillory-ipc / cmark-gfm: time %.2fx, peak memory %.2fx\n",
              median(ipc_f.ms) / median(theirs_f.ms), median(ipc_f.mb) / median(theirs_f.mb));
  std::printf("  helper floor: peak memory figures cannot read below %.1f MB\n",
              spawner.floor_mb());
}

void highlighting(const std::string& plain, const std::string& with_languages) {
  std::vector<double> without;
  std::vector<double> with;
  (void)ours_html(with_languages);  // builds the highlighter
  for (int round = 0; round < kRounds; ++round) {
    without.push_back(batch_ms(ours_html, plain, kPerRound / 4));
    with.push_back(batch_ms(ours_html, with_languages, kPerRound / 4));
  }
  std::printf(
      "highlighting, the same note with its fences naming their languages: %.3f ms per "
      "conversion against %.3f ms without, %.2fx\n",
      median(with), median(without), median(with) / median(without));
}

void hostile(const char* name, const std::string& md) {
  auto start = Clock::now();
  const size_t ours = ours_html(md);
  const double ours_ms = ms_since(start);
  start = Clock::now();
  const size_t lib = cmark_gfm_html(md);
  const double lib_ms = ms_since(start);
  std::printf("  %-26s %8zu bytes in: ours %8.1f ms, %9zu bytes out; library %8.1f ms, %9zu out\n",
              name, md.size(), ours_ms, ours, lib_ms, lib);
}

void hostile_inputs() {
  // Sized so that the library, which grows faster than linearly on some of them,
  // still finishes in a second or so.
  std::string table = "|";
  for (int i = 0; i < 500; ++i) table += "x|";
  table += "\n|";
  for (int i = 0; i < 500; ++i) table += "-|";
  table += "\n";
  for (int i = 0; i < 500; ++i) table += "x\n";
  std::string images;
  for (int i = 0; i < 10000; ++i) images += "![[]()";
  std::string quotes;
  for (int i = 0; i < 50000; ++i) quotes += "> ";
  quotes += "deep\n";
  std::string brackets_then_links(10000, '[');
  for (int i = 0; i < 10000; ++i) brackets_then_links += "[]()";
  std::printf("hostile inputs, one conversion each:\n");
  hostile("table 500 x 500", table);
  hostile("10000 x \"![[]()\"", images);
  hostile("50000 nested \"[\"", std::string(50000, '['));
  hostile("50000 nested \"> \"", quotes);
  hostile("50000 \">\" (a fence line)", std::string(50000, '>'));
  hostile("10000 \"[\", 10000 \"[]()\"", brackets_then_links);
}

}  // namespace

int main() {
  // Before the corpus exists, so that the processes it starts do not count it.
  quillory::bench::Spawner spawner;
  signal(SIGPIPE, SIG_IGN);
  cmark_gfm_core_extensions_ensure_registered();
  const quillory::bench::NoteCorpus corpus;
  const std::string note = corpus.document(kNoteBytes, /*code_language=*/false);
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf("%u hardware threads, load average %.1f\n", std::thread::hardware_concurrency(),
              load[0]);
  one_note_in_process(note);
  std::fflush(stdout);
  document_as_processes(spawner, corpus.document(kDocumentBytes, /*code_language=*/false));
  std::fflush(stdout);
  highlighting(note, corpus.document(kNoteBytes, /*code_language=*/true));
  hostile_inputs();
  return 0;
}
