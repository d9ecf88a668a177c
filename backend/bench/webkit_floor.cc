// The toolkit floor of the first-paint benchmark: one GTK window holding one
// WebKitGTK view that shows a minimal page, started the way the application is
// started. The page posts a message at its second animation frame, as the
// application's bridge does for its own first paint; this program then writes
// "first paint" to standard error and runs on until it is stopped, as the
// application does, so that its peak memory can be read. Nothing of the
// application is in it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title></head>
<body><p>A minimal page.</p>
<script>
  requestAnimationFrame(() => requestAnimationFrame(() =>
    window.webkit.messageHandlers.painted.postMessage("")));
</script></body></html>)";

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fputs("first paint\n", stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
