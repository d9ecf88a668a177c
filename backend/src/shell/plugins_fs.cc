// The file-system plug-in: every path is made absolute, then checked by the file gate
// (file_gate.h) before anything touches the disk.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "shell/file_util.h"
#include "shell/plugins.h"
#include "storage/storage_error.h"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

// The absolute path of args[key] that `reach` may take, or the refusal already sent.
std::optional<std::string> scoped_path(ShellCore& core, const ipc::Json& args, app::Resolver& reply,
                                       Reach reach, std::string_view key = "path",
                                       std::string_view base_key = "baseDir") {
  auto raw = string_arg(args, key);
  if (!raw) {
    reply(error_answer(fmt::format("missing path argument `{}`", key)));
    return std::nullopt;
  }
  const ipc::Json& options = options_of(args);
  auto base = options.find(base_key);
  auto path = absolute_path(core, *raw, base != options.end() ? &*base : nullptr);
  if (!path) {
    reply(error_answer(path.error()));
    return std::nullopt;
  }
  auto allowed = core.file_gate.check(core, *path, reach);
  if (!allowed) {
    reply(error_answer(allowed.error()));
    return std::nullopt;
  }
  return std::move(*allowed);
}

void fail(app::Resolver& reply, std::string_view what, const std::string& path, int err) {
  reply(error_answer(fmt::format("failed to {} {}: {}", what, path, storage::errno_text(err))));
}

void fs_exists(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto path = scoped_path(core, args, reply, Reach::kLook);
  if (!path) return;
  struct stat st {};
  reply(ok_answer(::lstat(path->c_str(), &st) == 0));
}

void fs_mkdir(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto path = scoped_path(core, args, reply, Reach::kWrite);
  if (!path) return;
  std::error_code ec;
  if (bool_arg(options_of(args), "recursive")) {
    fs::create_directories(*path, ec);
  } else {
    fs::create_directory(*path, ec);
    if (!ec && !fs::is_directory(*path)) ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) return fail(reply, "create folder", *path, ec.value());
  reply(ok_answer(nullptr));
}

void fs_read_dir(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto path = scoped_path(core, args, reply, Reach::kRead);
  if (!path) return;
  std::error_code ec;
  fs::directory_iterator it(*path, ec);
  if (ec) return fail(reply, "read folder", *path, ec.value());
  ipc::OrderedJson entries = ipc::OrderedJson::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(reply, "read folder", *path, ec.value());
    std::error_code entry_ec;
    const fs::file_status link = it->symlink_status(entry_ec);
    const fs::file_status target = it->status(entry_ec);
    ipc::OrderedJson entry;
    entry["name"] = it->path().filename().string();
    entry["isDirectory"] = fs::is_directory(target);
    entry["isFile"] = fs::is_regular_file(target);
    entry["isSymlink"] = fs::is_symlink(link);
    entries.push_back(std::move(entry));
  }
  reply(ok_answer(entries));
}

void read_whole(ShellCore& core, const ipc::Json& args, app::Resolver& reply, bool as_text) {
  auto path = scoped_path(core, args, reply, Reach::kRead);
  if (!path) return;
  auto content = read_file_text(*path);
  if (!content) {
    reply(error_answer(fmt::format("failed to read file {}", content.error())));
    return;
  }
  if (as_text) {
    reply(ok_answer(*content));
  } else {
    reply(ok_answer(ipc::bytes_value(std::vector<uint8_t>(content->begin(), content->end()))));
  }
}

void fs_read_text_file(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  read_whole(core, args, reply, true);
}

void fs_read_file(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  read_whole(core, args, reply, false);
}

void write_whole(ShellCore& core, const ipc::Json& args, app::Resolver& reply, bool as_text) {
  const bool create_new = bool_arg(options_of(args), "createNew");
  auto path = scoped_path(core, args, reply, create_new ? Reach::kCreateNew : Reach::kWrite);
  if (!path) return;
  std::vector<uint8_t> bytes;
  auto data = args.find("data");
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
  if (create_new) {
    auto written = write_new_file(*path, bytes);
    if (!written) {
      reply(error_answer(fmt::format("failed to write file {}", written.error())));
      return;
    }
    core.file_gate.created(gate_view(core), *path,
                           core.host != nullptr ? &core.host->file_grants() : nullptr);
    reply(ok_answer(nullptr));
    return;
  }
  if (!bool_arg(options_of(args), "append")) {
    auto written = write_file_atomic(*path, bytes);
    if (!written) {
      reply(error_answer(fmt::format("failed to write file {}", written.error())));
      return;
    }
    reply(ok_answer(nullptr));
    return;
  }
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(reply, "open file", *path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(reply, "write file", *path, err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(reply, "write file", *path, errno);
  reply(ok_answer(nullptr));
}

void fs_write_text_file(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  write_whole(core, args, reply, true);
}

void fs_write_file(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  write_whole(core, args, reply, false);
}

void fs_remove(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto path = scoped_path(core, args, reply, Reach::kWrite);
  if (!path) return;
  std::error_code ec;
  if (bool_arg(options_of(args), "recursive")) {
    if (fs::remove_all(*path, ec) == 0 && !ec)
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else if (!fs::remove(*path, ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) return fail(reply, "remove", *path, ec.value());
  reply(ok_answer(nullptr));
}

void fs_rename(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto from = scoped_path(core, args, reply, Reach::kWrite, "oldPath", "oldPathBaseDir");
  if (!from) return;
  auto to = scoped_path(core, args, reply, Reach::kWrite, "newPath", "newPathBaseDir");
  if (!to) return;
  if (::rename(from->c_str(), to->c_str()) != 0) return fail(reply, "rename", *from, errno);
  reply(ok_answer(nullptr));
}

}  // namespace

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
