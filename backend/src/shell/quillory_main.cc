// The desktop executable: builds the configuration, prepares the application state,
// starts logging and runs the window until the application exits.
#include <curl/curl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <iostream>
#include <optional>

#include "platform/posix_fs.h"
#include "shell/app_config.h"
#include "shell/desktop_host.h"
#include "shell/desktop_shell.h"
#include "shell/logging.h"

namespace {

using quillory::shell::AppConfig;

constexpr size_t kConfigThreadStack = 8388608;

[[noreturn]] void abnormal_stop() {
  std::fflush(nullptr);
  std::_Exit(101);
}

// The configuration is built on a thread with an 8 MiB stack, as the framework it
// stands in for did; a failure ends the process with code 101.
AppConfig build_config_on_big_stack() {
  struct Job {
    std::optional<std::expected<AppConfig, std::string>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  const int err = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        j->result = quillory::shell::build_app_config(QUILLORY_SITE_URL);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    abnormal_stop();
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "building the generated application context failed: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    std::_Exit(101);
  }
  return std::move(**job.result);
}

// Without a GPU render node the web view's DMA-BUF renderer has no hardware to
// share buffers with: it only slows the first paint (and crashes on some
// software GL stacks). A value the user set wins.
void prefer_shared_memory_rendering_without_gpu(quillory::platform::Fs& fs) {
  for (const auto& entry :
       fs.list_dir("/dev/dri").value_or(std::vector<quillory::platform::DirEntry>{})) {
    if (entry.name.starts_with("renderD")) return;
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate([] {
    std::fprintf(stderr, "quillory stopped abnormally\n");
    abnormal_stop();
  });
  // Only an explicit switch lets WebDriver drive the window: a driven window obeys
  // whoever reaches the inspector port the driver set up.
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  // Without the driver's inspector address no session could ever ask for the window.
  if (automation && env_or_empty("WEBKIT_INSPECTOR_SERVER").empty()) {
    std::fprintf(stderr, "--automation needs WebKitWebDriver, which starts quillory itself\n");
    return 2;
  }
  // One host file system for the window and the application behind it.
  quillory::platform::PosixFs fs;
  prefer_shared_memory_rendering_without_gpu(fs);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open a display for the Quillory window\n");
    return 1;
  }
  AppConfig config = build_config_on_big_stack();
  quillory::shell::ShellFolders folders = quillory::shell::find_shell_folders(fs);

  // Old log files go before the new log starts.
  const std::filesystem::path log_folder = quillory::shell::product_log_folder(folders);
  quillory::shell::prune_old_logs(fs, log_folder, std::filesystem::file_time_type::clock::now());
  quillory::shell::start_logging(
      fs, {log_folder, std::filesystem::path(folders.data_home) / config.identifier / "logs" /
                           (config.product_name + ".log")});
  curl_global_init(CURL_GLOBAL_DEFAULT);

  quillory::shell::ShellOptions options;
  options.automation = automation;
  options.test_page_dir = env_or_empty("QUILLORY_TEST_PAGE_DIR");
  options.screenshot_path = env_or_empty("QUILLORY_TEST_SCREENSHOT");
  if (!options.test_page_dir.empty()) {
    spdlog::warn("serving the test page folder {} in place of the application",
                 options.test_page_dir);
  }

  quillory::shell::DesktopShell shell(fs, std::move(config), std::move(folders),
                                      std::move(options));
  int code = 0;
  {
    // Closed, its vault with it, before the last lines of the log.
    auto host = quillory::shell::open_desktop_host(fs, shell.handle(), std::cerr);
    code = shell.run(*host);
  }
  spdlog::info("exiting with code {}", code);
  spdlog::shutdown();
  return code;
}
