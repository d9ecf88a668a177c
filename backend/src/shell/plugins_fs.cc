// The file-system plug-in: every path is made absolute, then checked by the file gate
// (file_gate.h), and the call acts inside the place the gate answered (file_calls.h),
// on the host's Fs.
#include <fmt/format.h>

#include "shell/file_calls.h"
#include "shell/plugins.h"

namespace quillory::shell {
namespace {

// Where `reach` may take args[key], or none with the refusal already sent.
std::optional<GatePlace> scoped_path(ShellCore& core, const ipc::Json& args, app::Resolver& reply,
                                     Reach reach, std::string_view key = "path",
                                     std::string_view base_key = "baseDir") {
  // Three steps can refuse: the argument must be a text, it must become absolute, and the gate
  // must allow the reach. Each refusal is sent here, so a caller that gets none must return
  // without replying again.
  auto raw = string_arg(args, key);
  if (!raw) {
    reply(error_answer(fmt::format("missing path argument `{}`", key)));
    return std::nullopt;
  }
  const ipc::Json& options = options_of(args);
  auto base = options.find(base_key);
  // Without a base directory in the options, a null pointer makes absolute_path refuse a relative
  // path instead of resolving it against the process's working directory.
  auto path = absolute_path(core, *raw, base != options.end() ? &*base : nullptr);
  if (!path) {
    reply(error_answer(path.error()));
    return std::nullopt;
  }
  // The gate sees the absolute path, and the caller must act on the place it returns, not on the
  // text the page sent.
  auto allowed = core.file_gate.check(core, *path, reach);
  if (!allowed) {
    reply(error_answer(allowed.error()));
    return std::nullopt;
  }
  return std::move(*allowed);
}

// Sends the error, or null for a success without a value. For a success with a value it sends
// nothing, so the caller must then reply itself, as fs_read_dir and read_whole do.
template <class T>
void answer_with(app::Resolver& reply, const std::expected<T, std::string>& done) {
  if (!done) {
    reply(error_answer(done.error()));
  } else if constexpr (std::is_void_v<T>) {
    reply(ok_answer(nullptr));
  }
}

// A path the gate refuses is answered with an error and not with false, so the page can tell "not
// allowed" from "not there".
void fs_exists(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto place = scoped_path(core, args, reply, Reach::kLook);
  if (!place) return;
  reply(ok_answer(place_exists(core.fs, *place)));
}

void fs_mkdir(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto place = scoped_path(core, args, reply, Reach::kWrite);
  if (!place) return;
  answer_with(reply, make_folder(core.fs, *place, bool_arg(options_of(args), "recursive")));
}

void fs_read_dir(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto place = scoped_path(core, args, reply, Reach::kRead);
  if (!place) return;
  auto listed = list_folder(core.fs, *place);
  // Only the failure goes through answer_with here; the entries need their own JSON form below.
  if (!listed) return answer_with(reply, listed);
  ipc::OrderedJson entries = ipc::OrderedJson::array();
  for (const FolderEntry& e : *listed) {
    ipc::OrderedJson entry;
    entry["name"] = e.name;
    entry["isDirectory"] = e.is_dir;
    entry["isFile"] = e.is_file;
    entry["isSymlink"] = e.is_link;
    entries.push_back(std::move(entry));
  }
  reply(ok_answer(entries));
}

// Both read commands share the gate check and the read, and differ only in the form of the answer:
// a JSON text or a value made from the bytes.
void read_whole(ShellCore& core, const ipc::Json& args, app::Resolver& reply, bool as_text) {
  auto place = scoped_path(core, args, reply, Reach::kRead);
  if (!place) return;
  auto content = read_place(core.fs, *place);
  if (!content) return answer_with(reply, content);
  if (as_text) {
    reply(ok_answer(std::move(*content)));
  } else {
    reply(ok_answer(ipc::bytes_value(std::vector<uint8_t>(content->begin(), content->end()))));
  }
}

// The table holds plain function pointers of one signature, so thin wrappers like this one fix the
// as_text flag.
void fs_read_text_file(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  read_whole(core, args, reply, true);
}

void fs_read_file(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  read_whole(core, args, reply, false);
}

void write_whole(ShellCore& core, const ipc::Json& args, app::Resolver& reply, bool as_text) {
  // Read before the gate is asked, because it decides the reach to ask for: kCreateNew for a new
  // file, kWrite otherwise. It counts for text and byte writes alike.
  const bool create_new = bool_arg(options_of(args), "createNew");
  auto place = scoped_path(core, args, reply, create_new ? Reach::kCreateNew : Reach::kWrite);
  if (!place) return;
  std::vector<uint8_t> bytes;
  auto data = args.find("data");
  // The data is checked in full before write_place is called, so a call with unusable data leaves
  // the file as it was.
  if (as_text) {
    if (data == args.end() || !data->is_string()) {
      reply(error_answer("write_text_file needs `data` as a text"));
      return;
    }
    const std::string& text = data->get_ref<const std::string&>();
    bytes.assign(text.begin(), text.end());
  } else {
    auto read = ipc::read_bytes(data != args.end() ? *data : ipc::Json());
    if (!read) {
      reply(error_answer(fmt::format("write_file needs `data` as bytes: {}", read.error())));
      return;
    }
    bytes = std::move(*read);
  }
  // createNew wins when append is set too; with neither, the content is replaced.
  const WriteMode mode = create_new                             ? WriteMode::kCreateNew
                         : bool_arg(options_of(args), "append") ? WriteMode::kAppend
                                                                : WriteMode::kReplace;
  // The view carries its length, so zero bytes in the data are written like others. It points into
  // bytes, which must stay unchanged until the call returns.
  auto written = write_place(
      core.fs, *place, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      mode);
  // The gate is told only of a file this call really created, never after a failed write, a
  // replace or an append. Without a host there are no grants to pass, hence the null pointer.
  if (written && create_new) {
    core.file_gate.created(gate_view(core), place->path,
                           core.host != nullptr ? &core.host->file_grants() : nullptr);
  }
  answer_with(reply, written);
}

void fs_write_text_file(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  write_whole(core, args, reply, true);
}

void fs_write_file(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  write_whole(core, args, reply, false);
}

// A recursive removal asks the gate for the same reach as that of a single file; the flag only
// goes on to remove_place.
void fs_remove(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto place = scoped_path(core, args, reply, Reach::kWrite);
  if (!place) return;
  answer_with(reply, remove_place(core.fs, *place, bool_arg(options_of(args), "recursive")));
}

// Both ends need the write reach, and each has its own base directory option. They are checked
// before anything moves, so a refused target leaves the source in place, and the return after each
// check keeps the reply single.
void fs_rename(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto from = scoped_path(core, args, reply, Reach::kWrite, "oldPath", "oldPathBaseDir");
  if (!from) return;
  auto to = scoped_path(core, args, reply, Reach::kWrite, "newPath", "newPathBaseDir");
  if (!to) return;
  answer_with(reply, rename_place(core.fs, *from, *to));
}

}  // namespace

// Each key must be the plug-in's name, "|" and the command as the page sends it, since the lookup
// is exact; a command not added here is answered as unsupported.
void add_fs_plugin(PluginTable& table) {
  table.emplace("fs|exists", fs_exists);
  table.emplace("fs|mkdir", fs_mkdir);
  table.emplace("fs|read_dir", fs_read_dir);
  table.emplace("fs|read_text_file", fs_read_text_file);
  table.emplace("fs|read_file", fs_read_file);
  table.emplace("fs|write_text_file", fs_write_text_file);
  table.emplace("fs|write_file", fs_write_file);
  table.emplace("fs|remove", fs_remove);
  table.emplace("fs|rename", fs_rename);
}

}  // namespace quillory::shell
