// Pictures that come into the window from outside the page: the system clipboard's,
// and files dropped from a file manager. The web view hands neither to the page: a
// copied image reaches it only as a passing "blob:" address, and the files of a drop
// as a "text/uri-list" whose addresses it hides. So the page asks the shell.
//
//   clipboard-manager|read_image {} -> null when the clipboard holds no picture, else
//       {mime, size, bytes}: the type the clipboard offers it in, its size in bytes,
//       and its bytes.
//   clipboard-manager|read_paste {} -> what a paste puts in: {picture} when the
//       clipboard holds a picture (as read_image answers it), else {text, html?}, else
//       {}; {timedOut: true} when the program that holds the clipboard has not handed
//       it over within 5 s (its answer, should it come later, is dropped).
//   drop|take_files {} -> [{name, mime, size, bytes, error?}] for the files of the drop
//       that just reached the page (each drop is handed over once; none: []), the type
//       taken from the name.
// `bytes` is null where the page would refuse the picture anyway: a type the vault
// does not store, more bytes than it takes, or (with `error`) a file that cannot be
// read. The page then tells the user which.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/file_util.h"
#include "shell/plugins.h"
#include "storage/records.h"

namespace quillory::shell {
namespace {

// The largest picture the page stores, the same limit as for a pasted file.
constexpr uint64_t kMaxPictureBytes = 26214400;

// The picture types the vault stores, in the order a paste prefers them when the
// clipboard offers one picture in several.
constexpr std::array<std::string_view, 7> kPictureTypes = {
    "image/png", "image/jpeg", "image/jpg", "image/gif", "image/webp", "image/svg+xml", "image/bmp",
};

bool is_stored_type(std::string_view mime) {
  return std::ranges::find(kPictureTypes, mime) != kPictureTypes.end();
}

// `text` with every byte that is not UTF-8 replaced: a file's name may hold any.
std::string utf8_text(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// {mime, size, bytes}, the bytes left out (null) when the page would refuse them. The
// bytes are one binary value, which the bridge carries as bytes.
ipc::OrderedJson picture_value(std::string_view mime, uint64_t size,
                               std::optional<std::span<const uint8_t>> bytes) {
  ipc::OrderedJson out = ipc::OrderedJson::object();
  out["mime"] = std::string(mime);
  out["size"] = size;
  if (bytes && is_stored_type(mime) && size <= kMaxPictureBytes) {
    out["bytes"] = ipc::bytes_value(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  } else {
    out["bytes"] = nullptr;
  }
  return out;
}

// --- The clipboard ---

// The target to ask for: the first stored type the clipboard offers, else its first
// picture type of any kind (which the page refuses by name), else none.
std::optional<std::string> picture_target(GdkAtom* targets, gint count) {
  std::vector<std::string> offered;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(targets[i]);
    if (name != nullptr) offered.emplace_back(name);
    g_free(name);
  }
  for (std::string_view wanted : kPictureTypes) {
    if (std::ranges::find(offered, wanted) != offered.end()) return std::string(wanted);
  }
  for (const std::string& target : offered) {
    if (target.starts_with("image/")) return target;
  }
  return std::nullopt;
}

struct ClipboardRead {
  app::Resolver reply;
  std::string target;
};

void on_clipboard_picture(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(user));
  const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
  if (length < 0) {
    // The owner offered the type and then did not deliver it (it quit meanwhile).
    read->reply(ok_answer(nullptr));
    return;
  }
  const std::span<const uint8_t> bytes(gtk_selection_data_get_data(data),
                                       static_cast<size_t>(length));
  read->reply(ok_answer(picture_value(read->target, bytes.size(), bytes)));
}

void on_clipboard_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer user) {
  std::unique_ptr<app::Resolver> reply(static_cast<app::Resolver*>(user));
  std::optional<std::string> target =
      targets != nullptr ? picture_target(targets, count) : std::nullopt;
  if (!target) {
    (*reply)(ok_answer(nullptr));
    return;
  }
  auto* read = new ClipboardRead{std::move(*reply), *target};
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern(target->c_str(), FALSE),
                                 on_clipboard_picture, read);
}

void clipboard_read_image(ShellCore&, const ipc::Json&, app::Resolver& reply) {
  gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_targets,
                                new app::Resolver(std::move(reply)));
}

// How long a paste waits for the program that holds the clipboard. The toolkit gives
// up on such a program only after half a minute per request.
constexpr guint kPasteWaitMs = 5000;

// One paste's read of the clipboard: answered once, by the clipboard or by the timer,
// whichever comes first. The timer and each pending request hold a reference; the
// toolkit cannot take a request back, so a late answer finds `answered` set.
struct PasteRead {
  explicit PasteRead(app::Resolver r) : reply(std::move(r)) {}

  app::Resolver reply;
  guint timer = 0;
  bool answered = false;
  bool html_offered = false;
  std::string target;  // the picture type asked for, if any
  int refs = 1;
  ipc::OrderedJson value = ipc::OrderedJson::object();

  void answer(ipc::OrderedJson out) {
    if (answered) return;
    answered = true;
    if (timer != 0) {
      g_source_remove(timer);
      timer = 0;
      release();  // the timer's reference
    }
    reply(ok_answer(std::move(out)));
  }
  PasteRead* hold() {
    ++refs;
    return this;
  }
  void release() {
    if (--refs == 0) delete this;
  }
};

// Ends one request of `read`: answers `out` unless an answer went already.
void finish_request(PasteRead* read, ipc::OrderedJson out) {
  read->answer(std::move(out));
  read->release();
}

void on_paste_html(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  auto* read = static_cast<PasteRead*>(user);
  const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
  if (length > 0) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    read->value["html"] = utf8_text(std::string(bytes, static_cast<size_t>(length)));
  }
  finish_request(read, std::move(read->value));
}

void on_paste_text(GtkClipboard* clipboard, const gchar* text, gpointer user) {
  auto* read = static_cast<PasteRead*>(user);
  if (text != nullptr && !read->answered) {
    read->value["text"] = std::string(text);
    if (read->html_offered) {
      gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("text/html"),
                                     on_paste_html, read);
      return;
    }
  }
  finish_request(read, std::move(read->value));
}

void on_paste_picture(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  auto* read = static_cast<PasteRead*>(user);
  const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
  ipc::OrderedJson out = ipc::OrderedJson::object();
  if (length >= 0) {
    const std::span<const uint8_t> bytes(gtk_selection_data_get_data(data),
                                         static_cast<size_t>(length));
    out["picture"] = picture_value(read->target, bytes.size(), bytes);
  }
  finish_request(read, std::move(out));
}

void on_paste_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer user) {
  auto* read = static_cast<PasteRead*>(user);
  if (read->answered || targets == nullptr) {
    finish_request(read, ipc::OrderedJson::object());
    return;
  }
  // A picture goes before the text that often comes with it (its address, or markup).
  if (std::optional<std::string> target = picture_target(targets, count)) {
    read->target = *target;
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern(target->c_str(), FALSE),
                                   on_paste_picture, read);
    return;
  }
  const GdkAtom html = gdk_atom_intern_static_string("text/html");
  read->html_offered = std::find(targets, targets + count, html) != targets + count;
  if (gtk_targets_include_text(targets, count)) {
    gtk_clipboard_request_text(clipboard, on_paste_text, read);
    return;
  }
  finish_request(read, ipc::OrderedJson::object());
}

void clipboard_read_paste(ShellCore&, const ipc::Json&, app::Resolver& reply) {
  auto* read = new PasteRead(std::move(reply));
  read->timer = g_timeout_add(
      kPasteWaitMs,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<PasteRead*>(data);
        r->timer = 0;
        ipc::OrderedJson out = ipc::OrderedJson::object();
        out["timedOut"] = true;
        finish_request(r, std::move(out));
        return G_SOURCE_REMOVE;
      },
      read->hold());
  gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_paste_targets, read);
}

// --- Dropped files ---

constexpr char kFileDropKey[] = "quillory-file-drop";

// The files of the drag over the view. Main thread only.
struct FileDrop {
  // The drag they came with, compared only: a later drag brings its own list.
  const GdkDragContext* drag = nullptr;
  std::vector<std::string> paths;
  bool dropped = false;
};

// The web view fetches a drag's data when the drag enters it, before any drop.
void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data,
                           guint, guint, gpointer user) {
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
  auto& drop = *static_cast<FileDrop*>(user);
  drop = FileDrop{drag, {}, false};
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);  // none for other schemes
    if (path != nullptr) drop.paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer user) {
  auto& drop = *static_cast<FileDrop*>(user);
  drop.dropped = drop.drag == drag && !drop.paths.empty();
  return FALSE;  // the web view goes on to hand the drop to the page
}

void drop_take_files(ShellCore& core, const ipc::Json&, app::Resolver& reply) {
  auto* drop = core.view != nullptr
                   ? static_cast<FileDrop*>(g_object_get_data(G_OBJECT(core.view), kFileDropKey))
                   : nullptr;
  std::vector<std::string> paths;
  if (drop != nullptr) {
    if (drop->dropped) paths = std::move(drop->paths);
    *drop = FileDrop{};
  }
  // Reading up to a picture's limit per file stays off the window's thread.
  std::thread([&fs = core.fs, paths = std::move(paths), reply = std::move(reply)] {
    ipc::OrderedJson files = ipc::OrderedJson::array();
    for (const std::string& path : paths) files.push_back(dropped_file(fs, path));
    reply(ok_answer(std::move(files)));
  }).detach();
}

}  // namespace

ipc::OrderedJson dropped_file(platform::Fs& fs, const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto named = [&](ipc::OrderedJson value) {
    value["name"] = utf8_text(name);
    return value;
  };
  const auto failed = [&](std::string_view mime, const std::string& why) {
    ipc::OrderedJson value = named(picture_value(mime, 0, std::nullopt));
    value["error"] = utf8_text(why);
    return value;
  };
  auto status = fs.stat(path);
  if (!status) {
    // The system's text alone, without the number.
    return failed(storage::mime_type_for_path(name),
                  path + ": " + std::generic_category().message(status.error().code));
  }
  // A folder, or anything but a plain file, is no picture whatever its name.
  if (status->type != platform::FileType::kRegular) {
    return named(picture_value(status->type == platform::FileType::kDirectory
                                   ? "inode/directory"
                                   : "application/octet-stream",
                               0, std::nullopt));
  }
  const std::string_view mime = storage::mime_type_for_path(name);
  const uint64_t size = status->size;
  if (!is_stored_type(mime) || size > kMaxPictureBytes) {
    return named(picture_value(mime, size, std::nullopt));
  }
  auto content = read_file_text(fs, path);
  if (!content) return failed(mime, content.error());
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content->data()),
                                       content->size());
  return named(picture_value(mime, bytes.size(), bytes));
}

void add_picture_plugins(PluginTable& table) {
  table.emplace("clipboard-manager|read_image", clipboard_read_image);
  table.emplace("clipboard-manager|read_paste", clipboard_read_paste);
  table.emplace("drop|take_files", drop_take_files);
}

void watch_file_drops(WebKitWebView* view) {
  auto* drop = new FileDrop();
  g_object_set_data_full(G_OBJECT(view), kFileDropKey, drop,
                         [](gpointer data) { delete static_cast<FileDrop*>(data); });
  // Before the web view's own handlers, which it connects to run last.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), drop);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), drop);
}

}  // namespace quillory::shell
