// Publishing a list of notes in one run: pages that link each other (wikilinks,
// previous/next along the date order, "Notes that link here" panels), written with
// their assets, sources and manifests, then the site pages once and a record of the
// run ("last-publish.json").
//
// Refusals come before anything is written: every slug and asset extension (drafts'
// too), damaged publisher settings, a missing or refused destination, and then, with
// the destination locked, any path a note or the site pages would take that holds
// something the publisher did not write, and any manifest that cannot be read.
//
// The files of all notes are written first beside their places and made durable with
// one sync, then moved into place note by note, newest first. A failure part way
// leaves the notes moved in before it published and in the site index.
//
// Thread rule: blocking file work; bodies, pages and files are made on a few threads
// at once; runs into one destination take turns.
#pragma once

#include <string_view>
#include <vector>

#include "ipc/command_args.h"
#include "ipc/value_writer.h"
#include "platform/fs.h"
#include "publish/commands.h"
#include "publish/error.h"
#include "publish/local_publisher.h"
#include "publish/publishers/publish_note.h"
#include "publish/records.h"

namespace quillory::publish {

inline constexpr std::string_view kPublishCollectionCommand = "local_html_publish_collection";

// The publications, one per published note, newest first.
[[nodiscard]] Expected<std::vector<PublishResult>> publish_collection(
    platform::Fs& fs, const LocalHtmlPublisher& publisher, std::vector<NoteInput> notes,
    std::string_view user_id, const PhaseHook& on_phase = {});

// The command body: arguments `userId` and `notes`; answers the list of PublishResult
// or the error's display text.
[[nodiscard]] CommandResult publish_collection_command(platform::Fs& fs,
                                                       const ipc::CommandArgs& args,
                                                       const Places& places);

}  // namespace quillory::publish
