// The window's size, position and state, kept in ".window-state.json" in the
// per-application folder: {"main": {"width": 1000, "height": 700, "x": 10, ...}}.
//
// Thread rule: no state; the shell reads and writes the file on the main thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace quillory::shell {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
};

// The stored state of window `label`; none when the file, the entry or a usable size
// is missing (a damaged file counts as missing: the window opens at its default size).
std::optional<WindowState> load_window_state(platform::Fs& fs, const std::string& path,
                                             std::string_view label);

// Stores the state of `label`, keeping the entries of other windows.
[[nodiscard]] std::expected<void, std::string> save_window_state(platform::Fs& fs,
                                                                 const std::string& path,
                                                                 std::string_view label,
                                                                 const WindowState& state);

}  // namespace quillory::shell
