// Printing a page that the front-end has written (the note's print page in
// Documents): WebKit's own print operation over a view of its own that loads the
// file, with the system's print dialog over the window. The page learns how it
// ended through an event, since the dialog waits for the user.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <string>

#include "shell/scope.h"
#include "shell/shell_core.h"

namespace quillory::shell {
namespace {

struct PrintJob {
  ShellCore* core;
  std::string path;
  GtkWidget* holder;  // an off-screen window for the view, never shown
  WebKitWebView* view;
  bool answered = false;
};

void tell_page(ShellCore& core, const std::string& path, const char* outcome,
               const std::string& message) {
  ipc::OrderedJson payload = {{"path", path}, {"outcome", outcome}, {"message", message}};
  core.emit_to_page(kPrintFinishedEvent,
                    payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The page hears only the first outcome of a job.
void answer(PrintJob* job, const char* outcome, const std::string& message) {
  if (job->answered) return;
  job->answered = true;
  tell_page(*job->core, job->path, outcome, message);
}

void finish(PrintJob* job, const char* outcome, const std::string& message) {
  answer(job, outcome, message);
  // Left to the main loop: the operation's own signal is still running.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* j = static_cast<PrintJob*>(data);
        gtk_widget_destroy(j->holder);
        delete j;
        return G_SOURCE_REMOVE;
      },
      job);
}

// The printer refused the job; "finished" follows and cleans up.
void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  spdlog::warn("printing {} failed: {}", job->path, error->message);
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
  finish(job, "failed", fmt::format("cannot load {}: {}", job->path, error->message));
}

}  // namespace

void print_page_file(ShellCore& core, const ipc::Json& payload) {
  const std::string path =
      payload.is_object() && payload.contains("path") && payload["path"].is_string()
          ? payload["path"].get<std::string>()
          : std::string();
  // Only a page the front-end may open anyway (its own print page, among others).
  if (!core.file_gate.check(core, path, Reach::kOpen)) {
    tell_page(core, path, "failed", fmt::format("Not allowed to print {}", path));
    return;
  }
  auto* job = new PrintJob{&core, normalize_absolute(path), gtk_offscreen_window_new(), nullptr};
  job->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // The page is the note's own text, already sanitised; nothing in it needs to run.
  webkit_settings_set_enable_javascript(webkit_web_view_get_settings(job->view), FALSE);
  gtk_container_add(GTK_CONTAINER(job->holder), GTK_WIDGET(job->view));
  gtk_widget_show_all(job->holder);
  g_signal_connect(job->view, "load-changed", G_CALLBACK(on_loaded), job);
  g_signal_connect(job->view, "load-failed", G_CALLBACK(on_load_failed), job);
  gchar* uri = g_filename_to_uri(job->path.c_str(), nullptr, nullptr);
  webkit_web_view_load_uri(job->view, uri != nullptr ? uri : "about:blank");
  g_free(uri);
}

}  // namespace quillory::shell
