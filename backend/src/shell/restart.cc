// Starting the application again: the switch to or from the database vault takes
// effect only in a new process, and a user who presses "Restart App" expects the
// window back without starting it by hand.
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "shell/shell_core.h"

extern char** environ;

namespace quillory::shell {

// The page asks for a new start once its writes are out: the storage is flushed
// and the event loop ends; main() starts the new process after everything of this
// one is closed.
void end_for_restart(ShellCore& core) {
  if (core.exiting) return;
  if (core.host != nullptr) core.host->flush();
  core.restart_requested = true;
  core.request_exit(0);
}

std::expected<int, std::string> start_again(int argc, char** argv) {
  // The new window is the user's: a driver that started this one does not know it,
  // so it opens without the automation switch and without the driver's address.
  std::vector<char*> args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--automation") args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("WEBKIT_INSPECTOR_SERVER=")) env.push_back(*e);
  }
  env.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the new process outlives this one and whatever signals its group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, "/proc/self/exe", nullptr, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  if (err != 0)
    return std::unexpected(std::string("cannot start Quillory again: ") + std::strerror(err));
  spdlog::info("started again as process {}", pid);
  return pid;
}

}  // namespace quillory::shell
