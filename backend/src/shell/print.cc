// Printing a page that the front-end hands over (the note's print page): WebKit's
// own print operation over a view of its own that loads the page from a private
// temporary file, with the system's print dialog over the window. The file is
// removed when the job ends, however it ends. The page learns how it ended
// through an event, since the dialog waits for the user.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "platform/app_folders.h"
#include "shell/file_util.h"
#include "shell/shell_core.h"

namespace quillory::shell {
namespace {

struct PrintJob {
  ShellCore* core;
  std::string file;   // the temporary copy of the page, owned by the job
  GtkWidget* holder;  // an off-screen window for the view, never shown
  WebKitWebView* view;
  bool answered = false;
};

void tell_page(ShellCore& core, const char* outcome, const std::string& message) {
  ipc::OrderedJson payload = {{"outcome", outcome}, {"message", message}};
  core.emit_to_page(kPrintFinishedEvent,
                    payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The page hears only the first outcome of a job.
void answer(PrintJob* job, const char* outcome, const std::string& message) {
  if (job->answered) return;
  job->answered = true;
  tell_page(*job->core, outcome, message);
}

void remove_page_file(platform::Fs& fs, const std::string& file) {
  // A page that is gone already needs no removing.
  if (auto removed = fs.remove_file(file); !removed && removed.error().code != ENOENT) {
    spdlog::warn("cannot remove the print page {}: {}", file,
                 std::generic_category().message(removed.error().code));
  }
}

void finish(PrintJob* job, const char* outcome, const std::string& message) {
  answer(job, outcome, message);
  // Left to the main loop: the operation's own signal is still running.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* j = static_cast<PrintJob*>(data);
        gtk_widget_destroy(j->holder);
        remove_page_file(j->core->fs, j->file);
        delete j;
        return G_SOURCE_REMOVE;
      },
      job);
}

// The printer refused the job; "finished" follows and cleans up.
void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  spdlog::warn("printing failed: {}", error->message);
  answer(job, "failed", error->message);
}

void on_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* job = static_cast<PrintJob*>(data);
  g_signal_handlers_disconnect_by_data(view, data);
  WebKitPrintOperation* op = webkit_print_operation_new(view);
  g_signal_connect(op, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer d) {
                     finish(static_cast<PrintJob*>(d), "printed", "");
                     g_object_unref(o);
                   }),
                   job);
  GtkWindow* parent = job->core->window != nullptr ? GTK_WINDOW(job->core->window) : nullptr;
  if (webkit_print_operation_run_dialog(op, parent) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    finish(job, "cancelled", "");
    g_object_unref(op);
  }
}

void on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  g_signal_handlers_disconnect_by_data(job->view, data);
  finish(job, "failed", fmt::format("cannot load the page to print: {}", error->message));
}

// A new file in the temporary folder that only this user can read, holding `page`.
std::expected<std::string, std::string> write_page_file(platform::Fs& fs, const std::string& page) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(page.data()), page.size());
  auto folder = platform::temp_dir(fs);
  if (!folder) {
    return std::unexpected("no temporary folder: " +
                           std::generic_category().message(folder.error().code));
  }
  // A name that exists already is someone else's: another is tried.
  std::string failure;
  for (int attempt = 0; attempt < 8; ++attempt) {
    gchar* id = g_uuid_string_random();
    const std::string file =
        platform::join_path(*folder, fmt::format("quillory-print-{}.html", id));
    g_free(id);
    auto written = write_new_file(fs, file, bytes);
    if (written) return file;
    failure = std::move(written.error());
  }
  return std::unexpected(std::move(failure));
}

}  // namespace

void print_page(ShellCore& core, const ipc::Json& payload) {
  if (!payload.is_object() || !payload.contains("html") || !payload["html"].is_string()) {
    tell_page(core, "failed", "no page to print");
    return;
  }
  auto file = write_page_file(core.fs, payload["html"].get_ref<const std::string&>());
  if (!file) {
    spdlog::warn("cannot write the print page: {}", file.error());
    tell_page(core, "failed", file.error());
    return;
  }
  auto* job = new PrintJob{&core, std::move(*file), gtk_offscreen_window_new(), nullptr};
  job->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // The page is the note's own text, already sanitised; nothing in it needs to run.
  webkit_settings_set_enable_javascript(webkit_web_view_get_settings(job->view), FALSE);
  gtk_container_add(GTK_CONTAINER(job->holder), GTK_WIDGET(job->view));
  gtk_widget_show_all(job->holder);
  g_signal_connect(job->view, "load-changed", G_CALLBACK(on_loaded), job);
  g_signal_connect(job->view, "load-failed", G_CALLBACK(on_load_failed), job);
  gchar* uri = g_filename_to_uri(job->file.c_str(), nullptr, nullptr);
  webkit_web_view_load_uri(job->view, uri != nullptr ? uri : "about:blank");
  g_free(uri);
}

}  // namespace quillory::shell
