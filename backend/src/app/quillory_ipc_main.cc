// quillory-ipc: the application's commands without a window, for tests, benchmarks
// and end-to-end checks.
//
// Starts up for the current HOME/XDG_* environment, then reads one JSON object per
// line from standard input:
//   {"cmd": NAME, "args": {...}}      calls a command; prints {"ok": ANSWER} or
//                                     {"err": REJECTION} once it is answered
//   {"emit": NAME, "payload": ...}    delivers a front-end event to the listeners
// Commands run one at a time in input order; events from the front-end are delivered
// as soon as they are read, also while a command runs. App-wide events print as
// {"event": NAME, "payload": ...}. Logs go to standard error.
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/app_handle.h"
#include "app/dispatch.h"
#include "app/startup.h"
#include "platform/posix_fs.h"
#include "vault/backend_choice.h"

namespace quillory::app {
namespace {

// Writes whole lines to standard output, one writer at a time.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mu_);
    std::cout << text << '\n' << std::flush;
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

std::string error_line(std::string_view message) {
  ipc::OrderedJson line = ipc::OrderedJson::object();
  line["err"] = std::string(message);
  return line.dump(-1, ' ', false, ipc::OrderedJson::error_handler_t::replace);
}

// Reads standard input on its own thread: front-end events are delivered at once,
// command lines are queued for the main thread.
class Input {
 public:
  explicit Input(StdioAppHandle& app) : app_(app) {
    reader_ = std::thread([this] { read(); });
  }
  ~Input() { reader_.detach(); }

  // The next command line, or none at the end of the input.
  std::optional<ipc::Json> next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || done_; });
    if (queue_.empty()) return std::nullopt;
    ipc::Json j = std::move(queue_.front());
    queue_.pop_front();
    return j;
  }

 private:
  void read() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      ipc::Json request;
      try {
        request = ipc::Json::parse(line);
      } catch (const ipc::Json::exception& e) {
        request = ipc::Json{{"invalid", e.what()}};
      }
      if (request.is_object() && request.contains("emit") && request["emit"].is_string()) {
        app_.deliver(request["emit"].get<std::string>(), request.value("payload", ipc::Json()));
        continue;
      }
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(request));
      cv_.notify_one();
    }
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_one();
  }

  StdioAppHandle& app_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ipc::Json> queue_;
  bool done_ = false;
  std::thread reader_;
};

int run() {
  spdlog::set_default_logger(spdlog::stderr_color_mt("quillory-ipc"));
  Output out;
  StdioAppHandle app(out);
  platform::PosixFs fs;
  auto ctx = start_up(fs, app, vault::default_backend_openers(fs), std::cerr);
  if (!ctx) {
    std::cerr << "start-up failed: " << ctx.error() << '\n';
    return 101;
  }
  Input input(app);
  while (auto request = input.next()) {
    if (!request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
      out.line(error_line("invalid request: expected {\"cmd\": NAME, \"args\": {...}}"));
      continue;
    }
    const std::string name = (*request)["cmd"].get<std::string>();
    ipc::Payload payload{request->value("args", ipc::Json::object()), std::nullopt};
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    const bool handled = dispatch_command(**ctx, name, std::move(payload), [answered](Answer a) {
      answered->set_value(std::move(a));
    });
    if (!handled) {
      out.line(error_line(command_not_found(name)));
      continue;
    }
    const Answer answer = future.get();
    out.line(std::string(answer.ok ? "{\"ok\":" : "{\"err\":") + answer.json + "}");
    if (auto code = app.exit_code()) return *code;
  }
  return 0;
}

}  // namespace
}  // namespace quillory::app

int main() { return quillory::app::run(); }
