// Time to move a 10 MB text through the IPC layer, each way, against the 100 ms bound:
// through the command tool (quillory-ipc on pipes, timed here from writing the request
// line to reading the whole answer line) and through the desktop bridge (the real
// window under a private Xvfb display, timed inside the page from `invoke` to the
// settled promise).
//
// Each way is one command: to the back-end, `get_startup_error` with the text as an
// argument it ignores (the whole request is still read); from the back-end,
// `read_file` of a note holding the text (its read from the page cache included);
// both ways, `greet` with the text as the name. Prints the median of five runs after
// one warm-up.
#include <chrono>
#include <cstdio>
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
                   const std::vector<double>& down, const std::vector<double>& both) {
  print_figure(layer, "to the back-end", up, kBoundMs);
  print_figure(layer, "from the back-end", down, kBoundMs);
  print_figure(layer, "both ways (greet)", both, 2 * kBoundMs);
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
  print_figures("quillory-ipc", up_ms, down_ms, both_ms);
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
    print_figure("desktop page", "tiny call", numbers(figures["tiny"]), kBoundMs);
    print_figures("desktop page", numbers(figures["up"]), numbers(figures["down"]),
                  numbers(figures["both"]));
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
  return ok ? 0 : 1;
}
