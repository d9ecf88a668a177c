/*
 * Publishes a single note by the same steps as a collection run, but on the calling thread and
 * without links to other notes. The note is checked and rendered in memory first; then the site
 * run is opened, checks the note's paths, plans the site pages, records the paths and writes the
 * note, and finishes with the site pages. The manifest found by the check is carried through to
 * the write. The command wraps this for callers that pass arguments and expect a JSON answer.
 */
#include "publish/publishers/publish_note.h"

#include <utility>

#include "publish/destination.h"
#include "publish/publishers/note_body.h"
#include "publish/publishers/note_page.h"
#include "publish/publishers/site_run.h"
#include "publish/settings.h"
#include "publish/slug.h"

namespace quillory::publish {
namespace {

void phase(const PhaseHook& on_phase, std::string_view name) {
  // The hook is empty unless the caller gives one, and calling an empty std::function throws.
  if (on_phase) on_phase(name);
}

}  // namespace

Expected<PublishResult> publish_note(platform::Fs& fs, const LocalHtmlPublisher& publisher,
                                     NoteInput note, std::string_view user_id,
                                     const PhaseHook& on_phase) {
  // The slug and the asset extensions become parts of file names, so they are checked before
  // anything is built from them.
  QUILLORY_PUBLISH_TRY(validate_slug(note.slug));
  for (const auto& [key, asset] : note.assets) QUILLORY_PUBLISH_TRY(validate_asset_ext(asset.ext));
  auto run_with = run_settings(fs, publisher);
  if (!run_with) return std::unexpected(std::move(run_with.error()));
  // Both references point into run_with, which must outlive them.
  const LocalHtmlSettings& settings = run_with->settings;
  const std::string& dest = *settings.destination_path;
  phase(on_phase, "settings");

  // With no other notes at hand the link resolver is empty, and the page below gets no
  // previous/next links or back-links.
  const RenderedNote rendered = render_note_body(std::move(note), {});
  const std::string page =
      render_note_page(rendered, PageSite{.site_url = settings.site_url,
                                          .site_title = site_title_or_default(settings),
                                          .default_og_image = settings.default_og_image,
                                          .flat_layout = settings.flat_layout});
  const bool export_source = should_export_sources(fs, settings, dest);
  // Holds views of `page` and `rendered`, so both must stay alive and unchanged until write_note
  // returns.
  const NoteFiles files{.slug = rendered.slug,
                        .page_html = page,
                        .source_md = export_source
                                         ? std::optional<std::string_view>(rendered.source_md)
                                         : std::nullopt,
                        .assets = rendered.assets,
                        .flat_layout = settings.flat_layout};
  phase(on_phase, "render");

  auto run = SiteRun::open(fs, publisher, *run_with);
  if (!run) return std::unexpected(std::move(run.error()));
  phase(on_phase, "load site");
  // Answers the manifest the vault holds for this note, which write_note takes over below.
  auto manifest = run->check_note(files);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const IndexEntry entry{rendered.slug,    rendered.title, rendered.date_iso,
                         rendered.excerpt, rendered.tags,  rendered.author};
  // The plan expects a span of entries; this one covers the single local entry without copying it.
  auto plan = run->plan_site(std::span(&entry, 1));
  if (!plan) return std::unexpected(std::move(plan.error()));
  phase(on_phase, "plan");
  // Recorded before the write, because a file that is on the disk but not in the record would be
  // refused as foreign by the next run.
  QUILLORY_PUBLISH_TRY(run->record(std::span(&files, 1), *plan));
  auto result = run->write_note(rendered, files, std::move(*manifest), user_id);
  if (!result) return std::unexpected(std::move(result.error()));
  phase(on_phase, "write note");
  // A failure here is returned as an error although the note itself has already been written.
  QUILLORY_PUBLISH_TRY(run->finish(*plan));
  phase(on_phase, "site pages");
  return std::move(*result);
}

CommandResult publish_note_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                   const Places& places) {
  auto user_id = args.required("userId", ipc::read_string);
  if (!user_id)
    return std::unexpected(ipc::Refusal{ipc::ErrorCode::kInvalidArgs, std::move(user_id.error())});
  auto note = args.required("note", note_input_from_value);
  if (!note)
    return std::unexpected(ipc::Refusal{ipc::ErrorCode::kInvalidArgs, std::move(note.error())});
  auto vault = current_vault(places);
  if (!vault) return std::unexpected(std::move(vault.error()));
  const LocalHtmlPublisher publisher(fs, *vault, user_destinations(fs, places));
  auto result = publish_note(fs, publisher, std::move(*note), *user_id);
  // A failed publish reaches the caller as display text under kOther, apart from the kInvalidArgs
  // of unreadable arguments.
  if (!result)
    return std::unexpected(
        ipc::Refusal{ipc::ErrorCode::kOther, display_publish_error(result.error())});
  return ipc::OrderedJson(*result);
}

}  // namespace quillory::publish
