// Plug-ins that reach the desktop: file dialogs, the default handlers for files and
// addresses, and the clipboard.
#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "shell/plugins.h"
#include "storage/fs_path.h"

namespace quillory::shell {
namespace {

struct DialogCall {
  ShellCore* core;
  app::Resolver reply;
  bool multiple;
  bool directory;
  bool save;
  // The extension of a save dialog's only filter ("zip"), else empty.
  std::string extension;
};

// The one extension a save dialog's filters name, or empty.
std::string only_extension(const ipc::Json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array() || filters->size() != 1) return {};
  auto extensions = (*filters)[0].find("extensions");
  if (extensions == (*filters)[0].end() || !extensions->is_array() || extensions->size() != 1 ||
      !(*extensions)[0].is_string()) {
    return {};
  }
  return (*extensions)[0].get<std::string>();
}

// A filter extension the page gives is a plain name ending, never a path: letters,
// digits, ".", "-" and "_".
bool is_plain_extension(std::string_view ext) {
  return !ext.empty() && std::all_of(ext.begin(), ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

// The first filter extension that is not plain, or none.
std::optional<std::string> unplain_extension(const ipc::Json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return std::nullopt;
  for (const ipc::Json& filter : *filters) {
    if (!filter.is_object()) continue;
    auto extensions = filter.find("extensions");
    if (extensions == filter.end() || !extensions->is_array()) continue;
    for (const ipc::Json& ext : *extensions) {
      if (!ext.is_string()) continue;
      if (!is_plain_extension(ext.get_ref<const std::string&>())) return ext.get<std::string>();
    }
  }
  return std::nullopt;
}

// The path the dialog answers, granted for the one use the dialog was for and for
// nothing else: a file picked in an open dialog may be read, the one named in a save
// dialog written (the dialog asked before a file there is replaced), a folder picked
// is where a vault, an export or a site may go. A save name typed without the only
// filter's extension gets it when nothing is at that name, so that the file the page
// goes on to write is the one granted and no file is replaced unasked.
std::string grant_answer(const DialogCall& call, const std::string& path) {
  std::string answered = path;
  if (call.save && !call.extension.empty() && !path.ends_with("." + call.extension) &&
      !call.core->fs.lstat(path + "." + call.extension)) {
    answered += "." + call.extension;
  }
  if (call.core->host == nullptr) return answered;
  using Use = app::FileGrants::Use;
  call.core->host->file_grants().grant(answered, call.directory ? Use::kFolder
                                                 : call.save    ? Use::kSave
                                                                : Use::kOpen);
  return answered;
}

void add_filters(GtkFileChooser* chooser, const ipc::Json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const ipc::Json& filter : *filters) {
    if (!filter.is_object()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, string_arg(filter, "name").value_or("").c_str());
    auto extensions = filter.find("extensions");
    if (extensions != filter.end() && extensions->is_array()) {
      for (const ipc::Json& ext : *extensions) {
        if (!ext.is_string()) continue;
        const std::string pattern = "*." + ext.get<std::string>();
        gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  ipc::OrderedJson picked = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    ipc::OrderedJson list = ipc::OrderedJson::array();
    for (GSList* item = files; item != nullptr; item = item->next) {
      const std::string answered = grant_answer(*call, static_cast<char*>(item->data));
      call->core->last_pick =
          call->directory ? answered : std::string(storage::parent_path(answered));
      list.push_back(answered);
      g_free(item->data);
    }
    g_slist_free(files);
    if (!list.empty()) picked = call->multiple ? list : list[0];
  }
  g_object_unref(dialog);
  call->reply(ok_answer(picked));
}

void show_dialog(ShellCore& core, const ipc::Json& args, app::Resolver& reply, bool save) {
  const ipc::Json& options = args.contains("options") ? options_of(args) : args;
  if (auto bad = unplain_extension(options)) {
    reply(error_answer(fmt::format(
        "a file dialog's filter extension holds only letters, digits, \".\", \"-\" and \"_\": {}",
        *bad)));
    return;
  }
  const bool directory = !save && bool_arg(options, "directory");
  const bool multiple = !save && bool_arg(options, "multiple");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = string_arg(options, "title").value_or(save ? "Save" : "Open");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(core.window), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Never in the folder the process happened to start in: without a place of the
  // vault's or the user's, in the user's Documents (the vault lives there).
  const std::string& fallback =
      core.fs.is_dir(core.folders.documents) ? core.folders.documents : core.folders.home;
  const auto default_path = string_arg(options, "defaultPath");
  const DialogStart start = dialog_start(
      gate_view(core), core.last_pick, fallback,
      default_path ? std::optional<std::string_view>(*default_path) : std::nullopt, save);
  if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (save && !start.name.empty()) {
    gtk_file_chooser_set_current_name(chooser, start.name.c_str());
  } else if (!start.name.empty()) {
    const std::string file = platform::join_path(start.folder, start.name);
    const auto st = core.fs.stat(file);
    if (st && st->type == platform::FileType::kRegular) {
      gtk_file_chooser_set_filename(chooser, file.c_str());
    }
  }
  add_filters(chooser, options);
  auto* call = new DialogCall{
      &core, std::move(reply), multiple, directory, save, save ? only_extension(options) : ""};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void dialog_open(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  show_dialog(core, args, reply, false);
}

void dialog_save(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  show_dialog(core, args, reply, true);
}

// Starts the desktop's default handler for `uri` without waiting for it.
void launch_uri(const std::string& uri, app::Resolver& reply) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    reply(error_answer(fmt::format("cannot open {}: {}", uri, error->message)));
    g_error_free(error);
    return;
  }
  reply(ok_answer(nullptr));
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

void opener_open_path(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  const std::string path = string_arg(args, "path").value_or("");
  auto allowed = core.file_gate.check(core, path, Reach::kOpen);
  if (!allowed) {
    reply(error_answer(fmt::format("Not allowed to open path {}: {}", path, allowed.error().text),
                       allowed.error().code));
    return;
  }
  launch_uri(file_uri(allowed->path), reply);
}

void opener_reveal_item_in_dir(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  std::vector<std::string> paths;
  if (auto one = string_arg(args, "path")) paths.push_back(*one);
  if (auto many = args.find("paths"); many != args.end()) {
    auto list = ipc::read_string_list(*many);
    if (list) paths.insert(paths.end(), list->begin(), list->end());
  }
  if (paths.empty() || !paths[0].starts_with('/')) {
    reply(error_answer("reveal_item_in_dir needs an absolute `path`"));
    return;
  }
  for (std::string& path : paths) {
    auto allowed = core.file_gate.check(core, path, Reach::kOpen);
    if (!allowed) {
      reply(error_answer(fmt::format("Not allowed to show {}: {}", path, allowed.error().text),
                         allowed.error().code));
      return;
    }
    path = std::move(allowed->path);
  }
  // The file manager's D-Bus interface selects the item; without one, open its folder.
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& path : paths) g_variant_builder_add(&uris, "s", file_uri(path).c_str());
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr) {
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    if (result != nullptr) {
      g_variant_unref(result);
      reply(ok_answer(nullptr));
      return;
    }
  } else {
    g_variant_builder_clear(&uris);
  }
  if (error != nullptr) g_error_free(error);
  launch_uri(file_uri(std::filesystem::path(paths[0]).parent_path().string()), reply);
}

void shell_open(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  const std::string target = string_arg(args, "path").value_or("");
  if (!std::regex_search(target, core.shell_open_pattern)) {
    reply(error_answer(fmt::format("Not allowed to open {}: it does not match {}", target,
                                   core.config.shell_open_pattern)));
    return;
  }
  launch_uri(target, reply);
}

void clipboard_read_text(ShellCore&, const ipc::Json&, app::Resolver& reply) {
  auto* pending = new app::Resolver(std::move(reply));
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<app::Resolver> resolve(static_cast<app::Resolver*>(data));
        if (text == nullptr) {
          (*resolve)(error_answer("the clipboard holds no text"));
        } else {
          (*resolve)(ok_answer(std::string(text)));
        }
      },
      pending);
}

}  // namespace

void add_desktop_plugins(PluginTable& table) {
  table.emplace("dialog|open", dialog_open);
  table.emplace("dialog|save", dialog_save);
  table.emplace("opener|open_path", opener_open_path);
  table.emplace("opener|reveal_item_in_dir", opener_reveal_item_in_dir);
  table.emplace("shell|open", shell_open);
  table.emplace("clipboard-manager|read_text", clipboard_read_text);
}

}  // namespace quillory::shell
