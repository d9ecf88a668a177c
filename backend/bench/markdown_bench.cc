// Markdown-to-HTML throughput on a generated 10 MB corpus of notes beside the
// cmark-gfm command-line program (whole process, same corpus, same extensions): the
// library call without highlighting, the export command through quillory-ipc, and the
// library call with highlighting; then the time and output size of the hostile inputs
// the renderer must keep linear.
//
// Prints one line per figure; the cmark-gfm ratios are skipped when the program is
// not installed.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "ipc/value_writer.h"
#include "markdown/markdown.h"

namespace {

using quillory::markdown::markdown_to_html;
using quillory::markdown::MdToHtmlOptions;

constexpr size_t kCorpusBytes = 10 * 1024 * 1024;

const char* const kWords[] = {"note",  "vault", "idea",   "draft", "garden", "link",  "quill",
                              "paper", "sync",  "search", "tag",   "index",  "theme", "folder"};

std::string words(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out.push_back(' ');
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

const char* const kCode[][2] = {
    {"rust",
     "fn main() {\n    let v: Vec<u32> = (1..10).collect();\n    println!(\"{:?}\", v);\n}\n"},
    {"python", "def total(items):\n    # sum the prices\n    return sum(i.price for i in items)\n"},
    {"javascript",
     "const add = (a, b) => a + b;\nexport function twice(x) { return add(x, x); }\n"},
    {"json", "{\"name\": \"quillory\", \"tags\": [\"a\", \"b\"], \"count\": 3, \"ok\": true}\n"},
    {"bash", "for f in *.md; do\n  echo \"$f\" | wc -c\ndone\n"},
};

// Notes as a user writes them: headings, paragraphs with emphasis, links and
// wikilinks, lists, a task list, a table, a quote and a fenced code block.
std::string corpus(bool code_languages) {
  std::mt19937 rng(42);
  std::string out;
  out.reserve(kCorpusBytes + 4096);
  for (int note = 0; out.size() < kCorpusBytes; ++note) {
    out += "# " + words(rng, 3) + " " + std::to_string(note) + "\n\n";
    for (int p = 0; p < 3; ++p) {
      out += words(rng, 12) + " **" + words(rng, 2) + "** and *" + words(rng, 1) + "* with [[" +
             words(rng, 2) + "]] and a [link](https://example.com/" + words(rng, 1) + ") " +
             words(rng, 10) + " `code` " + words(rng, 8) + ".\n\n";
    }
    out += "## " + words(rng, 2) + "\n\n";
    for (int i = 0; i < 4; ++i) out += "- " + words(rng, 6) + "\n";
    out += "- [ ] " + words(rng, 3) + "\n\n";
    out += "| " + words(rng, 1) + " | " + words(rng, 1) + " |\n|---|---|\n";
    for (int r = 0; r < 3; ++r) out += "| " + words(rng, 2) + " | " + words(rng, 2) + " |\n";
    out += "\n> " + words(rng, 14) + "\n\n";
    const auto& code = kCode[note % std::size(kCode)];
    out += std::string("```") + (code_languages ? code[0] : "") + "\n" + code[1] + "```\n\n";
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of a few runs, in MB/s.
double throughput(const std::string& md, const MdToHtmlOptions& opts) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::string html = markdown_to_html(md, opts);
    best = std::min(best, seconds_since(start));
    if (html.empty()) std::abort();
  }
  return static_cast<double>(md.size()) / (1024.0 * 1024.0) / best;
}

double cli_throughput(const std::string& md) {
  if (std::system("command -v cmark-gfm >/dev/null 2>&1") != 0) return -1;
  char path[] = "/tmp/quillory-md-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  std::ofstream(path, std::ios::binary) << md;
  const std::string command =
      std::string("cmark-gfm --unsafe -e table -e strikethrough -e autolink ") +
      "-e tagfilter -e tasklist " + path + " >/dev/null";
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) best = -1;
    best = best < 0 ? best : std::min(best, seconds_since(start));
  }
  std::remove(path);
  return best < 0 ? -1 : static_cast<double>(md.size()) / (1024.0 * 1024.0) / best;
}

void hostile(const char* name, const std::string& md) {
  const auto start = std::chrono::steady_clock::now();
  const std::string html = markdown_to_html(md, MdToHtmlOptions{});
  const double secs = seconds_since(start);
  std::printf("hostile %-28s %8zu bytes in, %9zu bytes out, %.3f s\n", name, md.size(), html.size(),
              secs);
}

// The export command through the command tool: the time from writing the request
// line to reading the whole answer, best of a few runs.
double tool_seconds(const std::string& md) {
  quillory::bench::TempHome home;
  quillory::bench::Child tool(QUILLORY_IPC_BINARY, home.path(), /*stderr_to_stdout=*/false);
  quillory::ipc::OrderedJson request = {
      {"cmd", "publish_md_to_html"},
      {"args", {{"md", md}, {"opts", quillory::ipc::OrderedJson::object()}}}};
  const std::string line = *quillory::ipc::encode_compact(request) + "\n";
  double best = 1e9;
  std::string answer;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!tool.write_all(line) || !tool.read_line(answer) || !answer.starts_with("{\"ok\":")) {
      return -1;
    }
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const std::string plain = corpus(false);
  const std::string highlighted = corpus(true);
  const double mb = static_cast<double>(plain.size()) / (1024.0 * 1024.0);
  // The first conversion builds the highlighter; keep that out of the figures.
  (void)markdown_to_html(highlighted.substr(0, 200000), MdToHtmlOptions{});

  const double without = throughput(plain, MdToHtmlOptions{});
  const double with = throughput(highlighted, MdToHtmlOptions{});
  const double cli = cli_throughput(plain);
  const double tool = tool_seconds(plain);
  std::printf("corpus %.1f MB of generated notes; %u hardware threads\n", mb,
              std::thread::hardware_concurrency());
  if (cli > 0) {
    std::printf("cmark-gfm command-line program %8.1f MB/s, same corpus and extensions\n", cli);
  }
  std::printf("markdown_to_html, no highlighting %5.1f MB/s", without);
  if (cli > 0) std::printf("   %.2fx cmark-gfm (target >= 1.0x)", without / cli);
  std::printf("\n");
  if (tool > 0) {
    std::printf("publish_md_to_html via quillory-ipc %5.1f MB/s", mb / tool);
    if (cli > 0) std::printf(" %.2fx cmark-gfm (target >= 0.8x)", mb / tool / cli);
    std::printf("\n");
  }
  std::printf("markdown_to_html, highlighting  %7.1f MB/s (code fences naming their language)\n",
              with);

  std::string table = "|";
  for (int i = 0; i < 2000; ++i) table += "x|";
  table += "\n|";
  for (int i = 0; i < 2000; ++i) table += "-|";
  table += "\n";
  for (int i = 0; i < 2000; ++i) table += "x\n";
  std::string images;
  for (int i = 0; i < 80000; ++i) images += "![[]()";
  std::string quotes;
  for (int i = 0; i < 50000; ++i) quotes += "> ";
  quotes += "deep\n";
  hostile("table 2000 x 2000", table);
  hostile("80000 x \"![[]()\"", images);
  hostile("50000 nested \"[\"", std::string(50000, '['));
  hostile("50000 nested \"> \"", quotes);
  hostile("50000 \">\" (a fence line)", std::string(50000, '>'));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
