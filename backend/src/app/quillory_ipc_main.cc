// quillory-ipc: the application's commands without a window, for tests, benchmarks
// and end-to-end checks.
//
// Starts up for the current HOME/XDG_* environment, then reads one JSON object per
// line from standard input:
//   {"cmd": NAME, "args": {...}}      calls a command; prints {"ok": ANSWER} or
//                                     {"err": REJECTION, "code": CODE} once it is
//                                     answered (CODE as ipc/error_code.h names it)
//   {"emit": NAME, "payload": ...}    delivers a front-end event to the listeners
// Commands run one at a time in input order; events from the front-end are delivered
// as soon as they are read, also while a command runs. App-wide events print as
// {"event": NAME, "payload": ...}. A line that is not one JSON value, or that nests
// arrays and objects deeper than the request limit, is answered with
// {"err": "invalid request: ...", "code": "invalid_args"} and the next line is read. Logs go to
// standard error.
//
//   quillory-ipc [--vault=DIR] [--place=PATH]... [--passphrase-wait-ms=N]
// The tool is run by its user, who names its places on its command line, as the
// window's user picks them in its file dialogs: --vault opens DIR in place of the
// vault the global settings record (init_vault, too, opens another vault for the rest
// of the run without recording it for the window's next start), and each --place lets the
// commands use PATH and everything below it outside the vault (a ZIP to read or write,
// a database export folder, a publishing destination, a new vault for init_vault).
// Nothing else outside the vault is reached. N is the first pause after five wrong
// passphrases in a row (1000 by default; each further try doubles it, up to thirty
// times N), so that a test can play a long run of guesses in seconds. Whoever can
// start the tool can read the database file itself.
#include <fcntl.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/app_handle.h"
#include "app/dispatch.h"
#include "app/startup.h"
#include "ipc/json_text.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/posix_fs.h"
#include "vault/backend_choice.h"
#include "vault/passphrase_tries.h"

namespace quillory::app {
namespace {

// Writes whole lines to standard output, one writer at a time.
class Output {
 public:
  void line(std::string_view text) { line("", text, ""); }
  // The line `head` `body` `tail`, written without joining a copy of a long `body`.
  void line(std::string_view head, std::string_view body, std::string_view tail) {
    std::lock_guard lock(mu_);
    std::cout << head << body << tail << '\n' << std::flush;
  }

 private:
  std::mutex mu_;
};

class StdioAppHandle final : public AppHandle {
 public:
  explicit StdioAppHandle(Output& out) : out_(out) {}

  void emit(std::string_view event, const ipc::OrderedJson& payload) override {
    ipc::OrderedJson line = ipc::OrderedJson::object();
    line["event"] = std::string(event);
    line["payload"] = payload;
    auto text = ipc::encode_compact(line);
    if (text) out_.line(*text);  // delivery failures are dropped, as for a window
  }
  uint64_t listen(std::string_view event,
                  std::function<void(const ipc::Json& payload)> handler) override {
    std::lock_guard lock(mu_);
    const uint64_t id = next_id_++;
    listeners_.emplace(id, Listener{std::string(event), std::move(handler)});
    return id;
  }
  void unlisten(uint64_t id) override {
    std::lock_guard lock(mu_);
    listeners_.erase(id);
  }
  void exit(int code) override {
    std::lock_guard lock(mu_);
    exit_code_ = code;
  }

  // Calls the handlers of `event`, outside the lock so that they may unlisten.
  void deliver(const std::string& event, const ipc::Json& payload) {
    std::vector<std::function<void(const ipc::Json&)>> handlers;
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, l] : listeners_) {
        if (l.event == event) handlers.push_back(l.handler);
      }
    }
    for (auto& h : handlers) h(payload);
  }
  std::optional<int> exit_code() {
    std::lock_guard lock(mu_);
    return exit_code_;
  }

 private:
  struct Listener {
    std::string event;
    std::function<void(const ipc::Json&)> handler;
  };
  Output& out_;
  std::mutex mu_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Listener> listeners_;
  std::optional<int> exit_code_;
};

std::string error_line(ipc::ErrorCode code, std::string_view message) {
  ipc::OrderedJson line = ipc::OrderedJson::object();
  line["err"] = std::string(message);
  line["code"] = std::string(ipc::code_name(code));
  return line.dump(-1, ' ', false, ipc::OrderedJson::error_handler_t::replace);
}

// Standard input read a large block at a time straight into the line being read: a
// request line of many megabytes is then neither read through a small buffer nor
// copied again once it is complete.
class LineReader {
 public:
  LineReader() {
    // Fewer, larger writes of a long request from the other end of a pipe; not a
    // pipe, or refused, it reads as before.
    (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, kPipeBytes);
  }

  // The next line without its line break (a last line without one counts too);
  // false at the end of the input.
  bool next(std::string& line) {
    for (;;) {
      const void* nl = std::memchr(pending_.data() + scanned_, '\n', pending_.size() - scanned_);
      if (nl != nullptr) {
        const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - pending_.data());
        if (start_ == 0 && at + 1 == pending_.size()) {
          // All that was read is this line: it is handed over, not copied.
          pending_.resize(at);
          line.swap(pending_);
          pending_.clear();
          scanned_ = 0;
          return true;
        }
        line.assign(pending_, start_, at - start_);
        start_ = scanned_ = at + 1;
        return true;
      }
      pending_.erase(0, start_);
      start_ = 0;
      scanned_ = pending_.size();
      if (!fill()) {
        if (pending_.empty()) return false;
        line.swap(pending_);
        pending_.clear();
        scanned_ = 0;
        return true;
      }
    }
  }

 private:
  static constexpr int kPipeBytes = 1 << 20;
  static constexpr size_t kMinRoom = 1 << 16;

  // Appends what the next read gives; false at the end of the input or on an error.
  bool fill() {
    const size_t used = pending_.size();
    if (pending_.capacity() - used < kMinRoom) {
      // Asked for huge pages before the copy first writes the new room.
      std::string bigger;
      bigger.reserve(2 * (used + kMinRoom));
      platform::prefer_huge_pages(bigger.data(), bigger.capacity());
      bigger.assign(pending_);
      pending_.swap(bigger);
    }
    ssize_t n = 0;
    pending_.resize_and_overwrite(pending_.capacity(), [&](char* data, size_t room) {
      do {
        n = ::read(STDIN_FILENO, data + used, room - used);
      } while (n < 0 && errno == EINTR);
      return used + static_cast<size_t>(n > 0 ? n : 0);
    });
    return n > 0;
  }

  std::string pending_;  // what has been read; lines before start_ are handed out
  size_t start_ = 0;
  size_t scanned_ = 0;  // no line break before this
};

// One command line: its JSON, or why it could not be read.
struct Request {
  ipc::Json json;
  std::string error;
};

// Reads standard input on its own thread: front-end events are delivered at once,
// command lines are queued for the main thread.
class Input {
 public:
  explicit Input(StdioAppHandle& app) : app_(app) {
    reader_ = std::thread([this] { read(); });
  }
  ~Input() { reader_.detach(); }

  // The next command line, or none at the end of the input.
  std::optional<Request> next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || done_; });
    if (queue_.empty()) return std::nullopt;
    Request r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }

 private:
  void read() {
    LineReader reader;
    std::string line;
    while (reader.next(line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      ipc::ParsedJson parsed = ipc::parse_json(line);
      ipc::Json& request = parsed.value;
      if (request.is_object()) {
        auto emit = request.find("emit");
        if (emit != request.end() && emit->is_string()) {
          auto payload = request.find("payload");
          app_.deliver(emit->get<std::string>(),
                       payload != request.end() ? std::move(*payload) : ipc::Json());
          continue;
        }
      }
      std::lock_guard lock(mu_);
      queue_.push_back(Request{std::move(request), std::move(parsed.error)});
      cv_.notify_one();
    }
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_one();
  }

  StdioAppHandle& app_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  bool done_ = false;
  std::thread reader_;
};

// What the command line asks for; none for an argument the tool does not know, or a
// path that is not absolute.
std::optional<StartOptions> parse_options(int argc, char** argv) {
  constexpr std::string_view kWait = "--passphrase-wait-ms=";
  constexpr std::string_view kVault = "--vault=";
  constexpr std::string_view kPlace = "--place=";
  StartOptions options;
  // The tool's vault is its command line's, never a record for the window's next start.
  options.records_vault_choice = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kWait)) {
      unsigned ms = 0;
      const char* end = arg.data() + arg.size();
      if (std::from_chars(arg.data() + kWait.size(), end, ms).ptr != end || ms == 0) {
        return std::nullopt;
      }
      options.passphrase_wait = std::chrono::milliseconds(ms);
    } else if (arg.starts_with(kVault) && arg.substr(kVault.size()).starts_with('/')) {
      options.vault = std::string(arg.substr(kVault.size()));
    } else if (arg.starts_with(kPlace) && arg.substr(kPlace.size()).starts_with('/')) {
      options.places.emplace_back(arg.substr(kPlace.size()));
    } else {
      return std::nullopt;
    }
  }
  return options;
}

int run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: quillory-ipc [--vault=DIR] [--place=PATH]... [--passphrase-wait-ms=N]"
                 " (absolute paths, N > 0)\n";
    return 2;
  }
  // Standard output is written through a buffer of its own rather than C's stdio, and
  // an answer of many megabytes goes to the pipe in one write; a larger pipe takes
  // it in fewer turns.
  std::ios::sync_with_stdio(false);
  (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  auto logger = spdlog::stderr_color_mt("quillory-ipc");
  // Each record one line of plain text, whatever outside text it holds.
  logger->set_formatter(platform::escaping_formatter());
  spdlog::set_default_logger(std::move(logger));
  Output out;
  StdioAppHandle app(out);
  platform::PosixFs fs;
  auto ctx = start_up(fs, app, vault::default_backend_openers(fs), std::cerr, std::move(*options));
  if (!ctx) {
    std::cerr << "start-up failed: " << ctx.error() << '\n';
    return 101;
  }
  Input input(app);
  while (auto request = input.next()) {
    if (!request->error.empty()) {
      out.line(error_line(ipc::ErrorCode::kInvalidArgs, "invalid request: " + request->error));
      continue;
    }
    ipc::Json& json = request->json;
    auto cmd = json.find("cmd");
    if (cmd == json.end() || !cmd->is_string()) {
      out.line(error_line(ipc::ErrorCode::kInvalidArgs,
                          "invalid request: expected {\"cmd\": NAME, \"args\": {...}}"));
      continue;
    }
    const std::string name = cmd->get<std::string>();
    auto args = json.find("args");
    ipc::Payload payload{args != json.end() ? std::move(*args) : ipc::Json::object(), std::nullopt};
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    const bool handled = dispatch_command(**ctx, name, std::move(payload), [answered](Answer a) {
      answered->set_value(std::move(a));
    });
    if (!handled) {
      out.line(error_line(ipc::ErrorCode::kUnknownCommand, command_not_found(name)));
      continue;
    }
    Answer answer = future.get();
    const bool ok = answer.ok;
    const ipc::ErrorCode code = answer.code;
    auto text = answer_text(std::move(answer));
    if (!text) {
      out.line(error_line(ipc::ErrorCode::kFailed, text.error()));
    } else if (!ok) {
      out.line("{\"err\":", *text, ",\"code\":\"" + std::string(ipc::code_name(code)) + "\"}");
    } else {
      out.line("{\"ok\":", *text, "}");
    }
    // A long answer's buffer serves the next long text.
    if (text) platform::keep_text_room(std::move(*text));
    if (auto code = app.exit_code()) return *code;
  }
  return 0;
}

}  // namespace
}  // namespace quillory::app

int main(int argc, char** argv) { return quillory::app::run(argc, argv); }
