// The body of the IPC command that converts Markdown for the export dialog.
//
// Thread rule: pure; runs on whichever worker thread the dispatcher gives it.
#pragma once

#include <string>

#include "ipc/command_args.h"

namespace quillory::markdown {

inline constexpr std::string_view kMdToHtmlCommand = "publish_md_to_html";

// Reads `md` (required text) and `opts` (optional options; absent or null render
// plain CommonMark and keep front matter) and answers the HTML fragment. The only
// failures are argument errors, already worded for the front-end
// ("invalid args `opts` for command `publish_md_to_html`: ..."); `opts` is not
// examined when `md` cannot be read.
// `args` are the call's arguments, read for the command named kMdToHtmlCommand.
[[nodiscard]] ipc::Read<std::string> md_to_html_command(const ipc::CommandArgs& args);

}  // namespace quillory::markdown
