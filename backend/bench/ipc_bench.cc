// Time to move a 10 MB text through the IPC layer, each way: through the command tool
// (quillory-ipc on pipes, timed here from writing the request line to reading the whole
// answer line, against 100 ms) and through the desktop bridge (the real window under a
// private Xvfb display, timed inside the page from `invoke` to the settled promise,
// against 60 ms), with a 10 MB picture written and read back through the bridge as
// bytes (against 500 ms). Beside them, from the same run, the anchors: `cat` of the
// same text through a pipe, and Python's JSON reader on the same request text.
//
// Each way is one command: to the back-end, `get_startup_error` with the text as an
// argument it ignores (the whole request is still read); from the back-end,
// `read_file` of a note holding the text (its read from the page cache included);
// both ways, `greet` with the text as the name. Prints the median of five runs after
// one warm-up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_process.h"
#include "ipc/value_writer.h"

namespace {

using quillory::bench::Child;
using quillory::bench::median;
using quillory::bench::TempHome;

constexpr int kRuns = 5;
constexpr double kBoundMs = 100;
constexpr double kBridgeBoundMs = 60;
constexpr double kPictureBoundMs = 500;

// The same paragraph as the page half (ipc_page/ipc.js).
constexpr std::string_view kParagraph =
    "Meeting notes for the \u00abspring\u00bb launch: \"quotes\", a\ttab, back\\slash; "
    "na\u00efve caf\u00e9, \u65e5\u672c\u8a9e\u306e\u30e1\u30e2, emoji \U0001F600.\n";

std::string big_text() {
  std::string text;
  while (text.size() < 10 * 1024 * 1024) text += kParagraph;
  return text;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string request(std::string_view cmd, const quillory::ipc::OrderedJson& args) {
  quillory::ipc::OrderedJson line = {{"cmd", cmd}, {"args", args}};
  return *quillory::ipc::encode_compact(line) + "\n";
}

void print_figure(const char* layer, const char* way, const std::vector<double>& ms, double bound) {
  std::printf("%-13s %-22s median %7.1f ms   (bound %.0f ms)\n", layer, way, median(ms), bound);
}

void print_figures(const char* layer, const std::vector<double>& up,
                   const std::vector<double>& down, const std::vector<double>& both, double bound) {
  print_figure(layer, "to the back-end", up, bound);
  print_figure(layer, "from the back-end", down, bound);
  print_figure(layer, "both ways (greet)", both, 2 * bound);
}

// Whole commands on files holding the text: `cat` through a pipe, and Python's JSON
// reader on the request line, each the median of the runs.
void print_anchors(const std::string& text, const std::string& dir) {
  const std::string text_file = dir + "/anchor.txt";
  const std::string json_file = dir + "/anchor.json";
  std::FILE* out = std::fopen(text_file.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  const std::string line = request("greet", {{"name", text}});
  out = std::fopen(json_file.c_str(), "wb");
  std::fwrite(line.data(), 1, line.size(), out);
  std::fclose(out);
  const auto timed = [](const std::string& command) {
    std::vector<double> ms;
    for (int i = 0; i <= kRuns; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (std::system(command.c_str()) != 0) return std::vector<double>{-1};
      if (i > 0) ms.push_back(ms_since(start));
    }
    return ms;
  };
  std::printf("%-13s %-22s median %7.1f ms\n", "anchor", "cat | cat",
              median(timed("cat " + text_file + " | cat > /dev/null")));
  std::printf("%-13s %-22s median %7.1f ms\n", "anchor", "python3 json.load",
              median(timed("python3 -c 'import json,sys; json.load(sys.stdin)' < " + json_file)));
}

bool tool_figures(const std::string& text) {
  TempHome home;
  Child tool(QUILLORY_IPC_BINARY, home.path(), /*stderr_to_stdout=*/false);
  if (!tool.ok()) return false;
  const std::string note = home.path() + "/Documents/Quillory/ipc-bench.md";
  std::string answer;
  // Times one request line until its answer line is read.
  const auto call = [&](const std::string& line) {
    const auto start = std::chrono::steady_clock::now();
    if (!tool.write_all(line) || !tool.read_line(answer)) return -1.0;
    return ms_since(start);
  };
  if (call(request("write_file", {{"filePath", note}, {"text", text}})) < 0 ||
      answer != R"({"ok":true})") {
    std::printf("quillory-ipc: writing the note answered %s\n", answer.substr(0, 200).c_str());
    return false;
  }
  const std::string up = request("get_startup_error", {{"text", text}});
  const std::string down = request("read_file", {{"filePath", note}});
  const std::string both = request("greet", {{"name", text}});
  std::vector<double> up_ms, down_ms, both_ms;
  // Answers false, with what came back, when a call failed.
  const auto check = [&](double ms, size_t least) {
    if (ms >= 0 && answer.size() >= least) return true;
    std::printf("quillory-ipc: a call answered %s\n", answer.substr(0, 200).c_str());
    return false;
  };
  for (int i = 0; i <= kRuns; ++i) {
    const double u = call(up);
    if (!check(u, 0)) return false;
    const double d = call(down);
    if (!check(d, text.size())) return false;
    const double b = call(both);
    if (!check(b, text.size())) return false;
    if (i == 0) continue;
    up_ms.push_back(u);
    down_ms.push_back(d);
    both_ms.push_back(b);
  }
  print_figures("quillory-ipc", up_ms, down_ms, both_ms, kBoundMs);
  return true;
}

std::vector<double> numbers(const nlohmann::json& list) {
  std::vector<double> out;
  for (const auto& v : list) out.push_back(v.get<double>());
  return out;
}

bool bridge_figures() {
  quillory::bench::PrivateDisplay display;
  if (!display.ok()) {
    std::printf("desktop bridge: cannot start Xvfb\n");
    return false;
  }
  TempHome home;
  setenv("QUILLORY_TEST_PAGE_DIR", QUILLORY_IPC_PAGE_DIR, 1);
  Child window(QUILLORY_DESKTOP_BINARY, home.path(), /*stderr_to_stdout=*/true);
  std::string line;
  constexpr std::string_view kMark = "IPC-BENCH ";
  while (window.read_line(line, 120000)) {
    const size_t at = line.find(kMark);
    if (at == std::string::npos) continue;
    const auto figures = nlohmann::json::parse(line.substr(at + kMark.size()), nullptr, false);
    if (!figures.is_object()) {
      std::printf("desktop bridge: %s\n", line.c_str());
      return false;
    }
    print_figure("desktop page", "tiny call", numbers(figures["tiny"]), kBridgeBoundMs);
    print_figures("desktop page", numbers(figures["up"]), numbers(figures["down"]),
                  numbers(figures["both"]), kBridgeBoundMs);
    print_figure("desktop page", "picture write", numbers(figures["pictureUp"]), kPictureBoundMs);
    print_figure("desktop page", "picture read", numbers(figures["pictureDown"]), kPictureBoundMs);
    return true;
  }
  std::printf("desktop bridge: no figures from the window\n");
  return false;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const std::string text = big_text();
  std::printf("text of %.1f MB (%zu bytes), %d runs after a warm-up\n",
              static_cast<double>(text.size()) / (1024.0 * 1024.0), text.size(), kRuns);
  bool ok = tool_figures(text);
  ok = bridge_figures() && ok;
  TempHome anchors;
  print_anchors(text, anchors.path());
  return ok ? 0 : 1;
}
