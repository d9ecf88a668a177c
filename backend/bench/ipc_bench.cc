// Answers out of the back-end, each figure beside an anchor from the same run.
//
// 1. Start-up: quillory-ipc started on a warm vault of 1,000 notes of the shared
//    corpus, answering one `get_startup_error` and exiting, beside `cat` started the
//    same way echoing the same line: the time from the fork to the first byte of the
//    answer (target: within 10 ms) and to the end of the process.
//    The aim: the first answer within 1.3x cat's first output, pair by pair.
// 2. A 10 MB note read whole: quillory-ipc answering one `read_file` of it and
//    exiting, beside `cat` writing the note out, both whole processes to the end
//    (aim: within 1.5x cat's time, pair by pair).
// 3. Bytes: a 10 MB `write_file_bytes` and a 10 MB `read_file_bytes` (bytes as the
//    JSON array of numbers that callers send and receive), each a whole quillory-ipc
//    process from its fork to its end (target: under 150 ms), beside `cat` passing the
//    same JSON text through a pipe and `python3 -c 'import json,sys; json.load(sys.stdin)'`
//    reading it, both whole processes started the same way.
// 4. A 10 MB text through a running quillory-ipc, timed from writing the request line
//    to reading the whole answer line: to the back-end (`get_startup_error` with the
//    text as an argument it ignores), from it (`read_file` of a note holding the text;
//    target under 30 ms after the first) and both ways (`greet`), beside a running
//    `cat` echoing a line of the same length as each answer or request.
// 5. The same text through the desktop bridge (the real window under a private Xvfb
//    display, timed inside the page from `invoke` to the settled promise; target under
//    60 ms each way), and a 10 MB picture written and read back through it as bytes
//    (target under 500 ms), beside a tiny call and the page's own fetch of the same
//    text as a static file of its origin.
//
// The runs of each part take turns (ours, then each anchor, then ours again, ...),
// one round to warm the caches and seven timed; each figure is the median with its
// range, and the whole processes' peak memory stands beside their time.
//
// Usage: ipc_bench [part...]   (parts: startup read bytes text bridge; default all)
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "ipc/value_writer.h"
#include "note_corpus.h"

namespace {

using quillory::bench::Child;
using quillory::bench::median;
using quillory::bench::range_text;
using quillory::bench::Run;
using quillory::bench::Spawner;
using quillory::bench::TempHome;
using quillory::bench::vm_peak_mb;

constexpr int kRuns = 7;
constexpr double kTextBoundMs = 100;
constexpr double kBridgeTargetMs = 60;
constexpr double kPictureTargetMs = 500;
constexpr double kReadFileTargetMs = 30;
constexpr double kBytesTargetMs = 150;
constexpr double kStartupTargetMs = 10;
constexpr double kStartupAim = 1.3;
constexpr double kReadAim = 1.5;
constexpr size_t kTenMegabytes = 10 * 1024 * 1024;
const char* const kPythonJson = "import json,sys; json.load(sys.stdin)";

// The same paragraph as the page half (ipc_page/ipc.js).
constexpr std::string_view kParagraph =
    "Meeting notes for the \u00abspring\u00bb launch: \"quotes\", a\ttab, back\\slash; "
    "na\u00efve caf\u00e9, \u65e5\u672c\u8a9e\u306e\u30e1\u30e2, emoji \U0001F600.\n";

std::string big_text() {
  std::string text;
  while (text.size() < kTenMegabytes) text += kParagraph;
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

// Figures of one kind of run: times and peak memory.
struct Series {
  std::vector<double> ms, mb;
  void add(double time, double peak = 0) {
    ms.push_back(time);
    mb.push_back(peak);
  }
  std::string text(bool with_memory) const {
    char out[160];
    std::snprintf(out, sizeof out, "%8.1f ms %-15s", median(ms), range_text(ms, 1).c_str());
    std::string s = out;
    if (with_memory) {
      std::snprintf(out, sizeof out, " peak %6.1f MB", median(mb));
      s += out;
    }
    return s;
  }
};

// The median of the ratios of `ours` to `anchor`, run by run, with the aim beside it.
std::string pair_ratio(const Series& ours, const Series& anchor, double aim) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.ms.size() && i < anchor.ms.size(); ++i) {
    ratios.push_back(ours.ms[i] / anchor.ms[i]);
  }
  const double r = median(ratios);
  char out[120];
  std::snprintf(out, sizeof out, "ratio %.2f %s (aim <= %.1f: %s)", r,
                range_text(ratios, 2).c_str(), aim, r <= aim ? "met" : "MISSED");
  return out;
}

// A whole-process run that must succeed; prints what failed otherwise.
bool timed(Spawner& runner, const std::vector<std::string>& argv, const std::string& home,
           const std::string& in, const std::string& out, Series& series, bool first_output) {
  const Run run = runner.run_files(argv, home, in, out);
  if (run.status != 0) {
    std::printf("%s failed: %s\n", argv[0].c_str(),
                quillory::bench::file_text(out).substr(0, 200).c_str());
    return false;
  }
  series.add(first_output ? run.first_output_ms : run.ms, run.peak_mb);
  return true;
}

bool startup_figures(Spawner& runner, const std::string& home) {
  const std::string in = home + "/startup.in";
  const std::string out = home + "/startup.out";
  quillory::bench::write_file_text(in, "{\"cmd\":\"get_startup_error\",\"args\":{}}\n");
  Series ours_first, ours_end, cat_first, cat_end;
  for (int round = 0; round <= kRuns; ++round) {
    const Run ours = runner.run_files({QUILLORY_IPC_BINARY}, home, in, out);
    if (ours.status != 0 || quillory::bench::file_text(out) != "{\"ok\":null}\n") {
      std::printf("start-up: quillory-ipc answered %s\n",
                  quillory::bench::file_text(out).substr(0, 200).c_str());
      return false;
    }
    const Run cat = runner.run_files({"cat"}, home, in, out);
    if (cat.status != 0) return false;
    if (round == 0) continue;
    ours_first.add(ours.first_output_ms, ours.peak_mb);
    ours_end.add(ours.ms, ours.peak_mb);
    cat_first.add(cat.first_output_ms, cat.peak_mb);
    cat_end.add(cat.ms, cat.peak_mb);
  }
  std::printf("start-up, warm vault of 1,000 notes, whole processes:\n");
  std::printf("  quillory-ipc first answer %s (target within %.0f ms)   cat echoing the line %s\n",
              ours_first.text(true).c_str(), kStartupTargetMs, cat_first.text(true).c_str());
  std::printf("  quillory-ipc to its end   %s                        cat to its end       %s\n",
              ours_end.text(false).c_str(), cat_end.text(false).c_str());
  std::printf("  first answer against cat's first output: %s\n",
              pair_ratio(ours_first, cat_first, kStartupAim).c_str());
  return true;
}

bool read_figures(Spawner& runner, const std::string& home) {
  const std::string note = home + "/Documents/Quillory/read-bench.md";
  const std::string text = big_text();
  quillory::bench::write_file_text(note, text);
  const std::string in = home + "/read.in";
  const std::string out = home + "/read.out";
  quillory::bench::write_file_text(in, request("read_file", {{"filePath", note}}));
  const std::string expected = *quillory::ipc::encode_compact(quillory::ipc::OrderedJson(text));
  Series ours, cat;
  for (int round = 0; round <= kRuns; ++round) {
    Series warm;
    if (!timed(runner, {QUILLORY_IPC_BINARY}, home, in, out, round == 0 ? warm : ours, false)) {
      return false;
    }
    if (round == 0 && quillory::bench::file_text(out) != "{\"ok\":" + expected + "}\n") {
      std::printf("read_file: the answer differs from the note\n");
      return false;
    }
    if (!timed(runner, {"cat", note}, home, "/dev/null", out, round == 0 ? warm : cat, false)) {
      return false;
    }
  }
  std::printf("a 10 MB note read whole, whole processes to their end:\n");
  std::printf("  quillory-ipc read_file %s   cat of the note %s\n", ours.text(true).c_str(),
              cat.text(true).c_str());
  std::printf("  read_file against cat: %s\n", pair_ratio(ours, cat, kReadAim).c_str());
  return true;
}

// `bytes` as the JSON array of numbers that a caller sends.
std::string number_array(const std::vector<uint8_t>& bytes) {
  std::string out = "[";
  out.reserve(bytes.size() * 4 + 2);
  char digits[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(',');
    const auto end = std::to_chars(digits, digits + sizeof digits, bytes[i]).ptr;
    out.append(digits, end);
  }
  out.push_back(']');
  return out;
}

// Runs ours and the two anchors on the same text, in turns.
bool bytes_part(Spawner& runner, const std::string& home, const char* what,
                const std::string& request_path, const std::string& text_path,
                const std::string& expected_answer) {
  Series ours, cat, python;
  const std::string out = home + "/bytes.out";
  for (int round = 0; round <= kRuns; ++round) {
    Series warm;
    Series& o = round == 0 ? warm : ours;
    Series& c = round == 0 ? warm : cat;
    Series& p = round == 0 ? warm : python;
    if (!timed(runner, {QUILLORY_IPC_BINARY}, home, request_path, out, o, false)) return false;
    if (round == 0 && quillory::bench::file_text(out) != expected_answer) {
      std::printf("%s: the answer differs from what was expected\n", what);
      return false;
    }
    if (!timed(runner, {"cat"}, home, text_path, out, c, false) ||
        !timed(runner, {"/usr/bin/python3", "-c", kPythonJson}, home, text_path, out, p, false)) {
      return false;
    }
  }
  std::printf("  %-22s quillory-ipc %s (target < %.0f ms)\n", what, ours.text(true).c_str(),
              kBytesTargetMs);
  std::printf("  %-22s cat          %s\n", "", cat.text(true).c_str());
  std::printf("  %-22s python3 json %s\n", "", python.text(true).c_str());
  return true;
}

bool bytes_figures(Spawner& runner, const std::string& home) {
  std::vector<uint8_t> bytes(kTenMegabytes);
  std::mt19937 rng(11);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  const std::string file = home + "/Documents/Quillory/bytes.bin";
  const std::string array = number_array(bytes);
  const std::string write_request = home + "/write_bytes.in";
  quillory::bench::write_file_text(
      write_request, R"({"cmd":"write_file_bytes","args":{"filePath":")" + file + R"(","bytes":)" +
                         array + "}}\n");
  const std::string read_request = home + "/read_bytes.in";
  quillory::bench::write_file_text(
      read_request, R"({"cmd":"read_file_bytes","args":{"filePath":")" + file + "\"}}\n");
  const std::string read_answer = "{\"ok\":" + array + "}\n";
  const std::string read_answer_path = home + "/read_bytes.answer";
  quillory::bench::write_file_text(read_answer_path, read_answer);
  std::printf("10 MB of bytes (%.1f MB as JSON), whole processes:\n",
              static_cast<double>(array.size()) / (1024.0 * 1024.0));
  if (!bytes_part(runner, home, "write_file_bytes", write_request, write_request,
                  "{\"ok\":true}\n")) {
    return false;
  }
  if (quillory::bench::file_text(file) != std::string(bytes.begin(), bytes.end())) {
    std::printf("write_file_bytes: the file on disk differs from the bytes sent\n");
    return false;
  }
  return bytes_part(runner, home, "read_file_bytes", read_request, read_answer_path, read_answer);
}

bool text_figures(const std::string& text) {
  TempHome home;
  Child tool(QUILLORY_IPC_BINARY, home.path(), /*stderr_to_stdout=*/false);
  Child cat("/bin/cat", home.path(), /*stderr_to_stdout=*/false);
  if (!tool.ok() || !cat.ok()) return false;
  const std::string note = home.path() + "/Documents/Quillory/ipc-bench.md";
  std::string answer;
  // Times one request line until its answer line is read. The line is written from
  // another thread: cat echoes while it reads, and would stop on a full pipe.
  const auto call = [&](Child& child, const std::string& line) {
    const auto start = std::chrono::steady_clock::now();
    bool written = false;
    std::thread writer([&] { written = child.write_all(line); });
    const bool read = child.read_line(answer);
    writer.join();
    if (!written || !read) return -1.0;
    return ms_since(start);
  };
  if (call(tool, request("write_file", {{"filePath", note}, {"text", text}})) < 0 ||
      answer != R"({"ok":true})") {
    std::printf("quillory-ipc: writing the note answered %s\n", answer.substr(0, 200).c_str());
    return false;
  }
  const std::string up = request("get_startup_error", {{"text", text}});
  const std::string down = request("read_file", {{"filePath", note}});
  const std::string both = request("greet", {{"name", text}});
  // Lines of the length of each call's longer side, for cat to echo.
  std::string down_answer;
  std::string both_answer;
  Series up_ms, down_ms, both_ms, cat_up, cat_down, cat_both;
  for (int round = 0; round <= kRuns; ++round) {
    const double u = call(tool, up);
    const double d = call(tool, down);
    if (d >= 0) down_answer = answer + "\n";
    const double b = call(tool, both);
    if (b >= 0) both_answer = answer + "\n";
    if (u < 0 || d < 0 || b < 0 || down_answer.size() < text.size()) {
      std::printf("quillory-ipc: a call answered %s\n", answer.substr(0, 200).c_str());
      return false;
    }
    const double cu = call(cat, up);
    const double cd = call(cat, down_answer);
    const double cb = call(cat, both_answer);
    if (cu < 0 || cd < 0 || cb < 0) return false;
    if (round == 0) continue;
    up_ms.add(u);
    down_ms.add(d);
    both_ms.add(b);
    cat_up.add(cu);
    cat_down.add(cd);
    cat_both.add(cb);
  }
  std::printf("a 10 MB text through a running quillory-ipc (peak %.1f MB), beside a running cat:\n",
              vm_peak_mb(tool.pid()));
  std::printf("  to the back-end       %s (bound %.0f ms)   cat echoing the request %s\n",
              up_ms.text(false).c_str(), kTextBoundMs, cat_up.text(false).c_str());
  std::printf("  from it (read_file)   %s (target < %.0f ms)  cat echoing the answer  %s\n",
              down_ms.text(false).c_str(), kReadFileTargetMs, cat_down.text(false).c_str());
  std::printf("  both ways (greet)     %s (bound %.0f ms)   cat echoing the answer  %s\n",
              both_ms.text(false).c_str(), 2 * kTextBoundMs, cat_both.text(false).c_str());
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
  // The page's files, and the text as a static file beside them.
  const std::filesystem::path page = std::filesystem::path(home.path()) / "page";
  std::error_code ec;
  std::filesystem::create_directories(page, ec);
  for (const char* name : {"index.html", "ipc.js"}) {
    std::filesystem::copy_file(std::filesystem::path(QUILLORY_IPC_PAGE_DIR) / name, page / name,
                               ec);
  }
  std::ofstream(page / "big.txt", std::ios::binary) << big_text();
  setenv("QUILLORY_TEST_PAGE_DIR", page.c_str(), 1);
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
    std::printf("a 10 MB text through the desktop bridge, timed in the page:\n");
    // An anchor has no target (0).
    const auto print = [&](const char* way, const char* key, double target) {
      const auto ms = numbers(figures[key]);
      std::printf("  %-22s %8.1f ms %-15s", way, median(ms), range_text(ms, 1).c_str());
      if (target > 0) {
        std::printf(" (target < %.0f ms)\n", target);
      } else {
        std::printf(" (anchor)\n");
      }
    };
    print("tiny call", "tiny", 0);
    print("fetch of a static file", "asset", 0);
    print("to the back-end", "up", kBridgeTargetMs);
    print("from the back-end", "down", kBridgeTargetMs);
    print("both ways (greet)", "both", 2 * kBridgeTargetMs);
    print("picture write", "pictureUp", kPictureTargetMs);
    print("picture read", "pictureDown", kPictureTargetMs);
    return true;
  }
  std::printf("desktop bridge: no figures from the window\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // Forked first, before this process holds megabytes that would count in the peak
  // memory of what it starts.
  Spawner runner;
  TempHome home;
  const std::filesystem::path vault = std::filesystem::path(home.path()) / "Documents/Quillory";
  if (home.path().empty() || !quillory::bench::NoteCorpus().write_vault(vault, 0, 1000)) {
    std::printf("cannot write the vault\n");
    return 1;
  }
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf("%d timed rounds after a warm-up; load average %.1f\n", kRuns, load[0]);
  // Each part's figures are printed as soon as they are known.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto wanted = [&](std::string_view part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (part == argv[i]) return true;
    }
    return false;
  };
  bool ok = true;
  if (wanted("startup")) ok = startup_figures(runner, home.path()) && ok;
  if (wanted("read")) ok = read_figures(runner, home.path()) && ok;
  if (wanted("bytes")) ok = bytes_figures(runner, home.path()) && ok;
  std::printf("peak memory figures cannot read below %.1f MB, the starting helper's own\n",
              runner.floor_mb());
  if (wanted("text")) ok = text_figures(big_text()) && ok;
  if (wanted("bridge")) ok = bridge_figures() && ok;
  return ok ? 0 : 1;
}
