// Publishing one note as a page of the local static site, and the command that does
// it for a caller (a front-end plug-in) that hands the note over in full.
//
// Refusals come before anything is written anywhere: a bad slug or asset extension,
// damaged publisher settings, a missing or refused destination, and then (with the
// destination locked) any path the note or the site pages would take that holds
// something the publisher did not write. Then the page, its assets and source, the
// note's manifest in the vault, the site index and the site pages are written.
//
// Thread rule: blocking file work on the calling thread; runs into one destination
// take turns.
#pragma once

#include <functional>
#include <string_view>

#include "ipc/command_args.h"
#include "ipc/value_writer.h"
#include "platform/fs.h"
#include "publish/commands.h"
#include "publish/error.h"
#include "publish/local_publisher.h"
#include "publish/records.h"
#include "publish/settings.h"

namespace quillory::publish {

inline constexpr std::string_view kPublishNoteCommand = "local_html_publish_note";

// Called as each step of the run ends, with the step's name; for measuring.
using PhaseHook = std::function<void(std::string_view phase)>;

[[nodiscard]] Expected<PublishResult> publish_note(platform::Fs& fs,
                                                   const LocalHtmlPublisher& publisher,
                                                   NoteInput note, std::string_view user_id,
                                                   const PhaseHook& on_phase = {});

// The command body: arguments `userId` and `note`; answers the PublishResult or the
// error's display text.
[[nodiscard]] CommandResult publish_note_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                                 const Places& places);

}  // namespace quillory::publish
