// Taking one published note off the local site: its page (the file, or the page
// folder with its assets) and its source copy go, its manifest moves to the vault's
// tombstones, and the site index and site pages are brought up to date.
//
// Only what the publisher recorded as written is removed: anything else at the page's
// or source's path makes the command fail, changing nothing. A site index that cannot
// be read or written fails the command too, since the site pages would list the note
// again. In the flat layout the note's assets stay: other pages may share them.
//
// Thread rule: blocking file work on the calling thread; runs on one destination
// take turns.
#pragma once

#include <string_view>

#include "ipc/command_args.h"
#include "ipc/value_writer.h"
#include "platform/fs.h"
#include "publish/commands.h"
#include "publish/error.h"
#include "publish/local_publisher.h"
#include "publish/settings.h"

namespace quillory::publish {

inline constexpr std::string_view kUnpublishCommand = "local_html_unpublish";

[[nodiscard]] Expected<void> unpublish_local(platform::Fs& fs, const LocalHtmlPublisher& publisher,
                                             std::string_view slug);

// The command body: argument `slug`; answers null or the error's display text.
[[nodiscard]] CommandResult unpublish_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                              const Places& places);

}  // namespace quillory::publish
