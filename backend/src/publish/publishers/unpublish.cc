/*
 * Takes a slug through one site run: settings and paths are checked, the new site pages are
 * planned, and only then do the page files, manifest, index and site pages change, in that order.
 * Any step that fails ends the call, so later ones are not reached. The command wrapper reads the
 * argument and turns errors into refusals.
 */
#include "publish/publishers/unpublish.h"

#include "publish/publishers/site_index.h"
#include "publish/publishers/site_run.h"
#include "publish/slug.h"
#include "publish/text.h"

namespace quillory::publish {

Expected<void> unpublish_local(platform::Fs& fs, const LocalHtmlPublisher& publisher,
                               std::string_view slug) {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  auto settings = run_settings(fs, publisher, "destination failed safety validation");
  if (!settings) return std::unexpected(std::move(settings.error()));

  auto run = SiteRun::open(fs, publisher, *settings);
  if (!run) return std::unexpected(std::move(run.error()));
  // Every refusal comes before the first removal.
  QUILLORY_PUBLISH_TRY(run->check_removable(slug));
  // Goes before plan_site, which renders from the run's index and publications; otherwise the
  // planned pages would still list the note.
  run->forget_note(slug);
  auto plan = run->plan_site();
  if (!plan) return std::unexpected(std::move(plan.error()));
  QUILLORY_PUBLISH_TRY(run->remove_note_files(slug));
  QUILLORY_PUBLISH_TRY(publisher.manifests().remove(slug, unix_time_secs()));
  // finish only logs an index that cannot be saved, so it is saved here first, where a failure
  // ends the command.
  QUILLORY_PUBLISH_TRY(run->save_index_or_fail());
  QUILLORY_PUBLISH_TRY(run->record({}, *plan));
  QUILLORY_PUBLISH_TRY(run->finish(*plan));
  // The run record is for reading only; the note is off the site without it.
  (void)write_last_publish_record(run->folder(), run->publication_slugs());
  return {};
}

CommandResult unpublish_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                const Places& places) {
  auto slug = args.required("slug", ipc::read_string);
  if (!slug)
    return std::unexpected(ipc::Refusal{ipc::ErrorCode::kInvalidArgs, std::move(slug.error())});
  auto vault = current_vault(places);
  if (!vault) return std::unexpected(std::move(vault.error()));
  const LocalHtmlPublisher publisher(fs, *vault, user_destinations(fs, places));
  if (auto done = unpublish_local(fs, publisher, *slug); !done) {
    return std::unexpected(
        ipc::Refusal{ipc::ErrorCode::kOther, display_publish_error(done.error())});
  }
  return nullptr;
}

}  // namespace quillory::publish
