/*
 * Publishes a list of notes as one linked site in stages that each need the one before: check and
 * render everything in memory, open the site run, check and plan every path, stage all files, sync
 * once, then move the notes in one by one. Rendered notes keep the input order, while files,
 * entries, slots and flat assets are parallel vectors indexed by rank in the date order. Threads
 * share these vectors but write only to the element of their own index. The slots carry what each
 * note has staged, so a failure can remove exactly what was not published.
 */
#include "publish/publishers/publish_collection.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/parallel.h"
#include "publish/destination.h"
#include "publish/files.h"
#include "publish/publishers/cross_links.h"
#include "publish/publishers/note_body.h"
#include "publish/publishers/note_page.h"
#include "publish/publishers/page_files.h"
#include "publish/publishers/site_run.h"
#include "publish/settings.h"
#include "publish/slug.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

constexpr std::string_view kDraftTag = "draft";

// An empty std::function throws when called, and the hook is empty by default, hence the test.
void phase(const PhaseHook& on_phase, std::string_view name) {
  if (on_phase) on_phase(name);
}

bool is_draft(const NoteInput& note) {
  // The tag must match exactly: a note tagged "Draft" is not a draft here.
  return std::find(note.tags.begin(), note.tags.end(), kDraftTag) != note.tags.end();
}

// One note on its way out: its files staged, its manifest staged, its publication.
struct Outgoing {
  std::optional<PublishedManifest> manifest;  // as the vault held it
  StagedNoteFiles files;
  // Empty while no manifest is staged; discard_from relies on that.
  std::string manifest_temp;
  PublishResult result;
  std::optional<PublishError> error;
};

// The first error of `slots` in their order, if any.
std::optional<PublishError> first_error(std::vector<Outgoing>& slots) {
  // Each thread leaves its error in its own slot, and the scan goes by rank, so the error reported
  // does not depend on which thread failed first. The error is moved out, so a second call on the
  // same slots would hand back an emptied one.
  for (Outgoing& slot : slots) {
    if (slot.error) return std::move(slot.error);
  }
  return std::nullopt;
}

// Removes the staged files of `slots` from `from` on.
void discard_from(const SiteFolder& site, const ManifestStore& manifests,
                  std::vector<Outgoing>& slots, size_t from) {
  // `from` must not exceed slots.size(), because the unsigned difference would wrap to a huge
  // count.
  platform::parallel_for(slots.size() - from, 0, [&](size_t k) {
    Outgoing& slot = slots[from + k];
    discard_note_files(site, slot.files);
    if (!slot.manifest_temp.empty()) manifests.discard(slot.manifest_temp);
  });
}

// Flat assets are shared: each file is written once, with the first note (newest
// first) that names it, so it is in place before any page that shows it.
std::vector<std::vector<RenderedAsset>> flat_asset_owners(const std::vector<RenderedNote>& notes,
                                                          const std::vector<size_t>& order) {
  std::vector<std::vector<RenderedAsset>> owned(order.size());
  std::unordered_set<std::string> taken;
  // Runs on one thread because the lowest rank must win. If ranks 0 and 2 both use the same file
  // name, owned[0] gets the asset and owned[2] goes without; notes are moved in by rank, so the
  // file is there before the page of rank 2.
  for (size_t rank = 0; rank < order.size(); ++rank) {
    for (const RenderedAsset& asset : notes[order[rank]].assets) {
      if (taken.insert(asset.file_name()).second) owned[rank].push_back(asset);
    }
  }
  return owned;
}

}  // namespace

Expected<std::vector<PublishResult>> publish_collection(platform::Fs& fs,
                                                        const LocalHtmlPublisher& publisher,
                                                        std::vector<NoteInput> notes,
                                                        std::string_view user_id,
                                                        const PhaseHook& on_phase) {
  // Drafts' slugs too: the links to them name their pages.
  for (const NoteInput& note : notes) {
    QUILLORY_PUBLISH_TRY(validate_slug(note.slug));
    for (const auto& [key, asset] : note.assets)
      QUILLORY_PUBLISH_TRY(validate_asset_ext(asset.ext));
  }
  auto run_with = run_settings(fs, publisher);
  if (!run_with) return std::unexpected(std::move(run_with.error()));
  // `settings` and `dest` refer into run_with, which has to live as long as they are used. Reading
  // the destination path counts on run_settings having refused settings that have none.
  const LocalHtmlSettings& settings = run_with->settings;
  const std::string& dest = *settings.destination_path;
  const bool flat = settings.flat_layout;
  phase(on_phase, "settings");

  // Links to drafts still resolve, to pages this run does not write.
  const std::map<std::string, std::string> resolver = build_wikilink_resolver(notes, flat);
  // Drafts may go only now: the resolver above needed the full list, and the rendering below moves
  // the notes away.
  if (settings.respect_drafts) std::erase_if(notes, is_draft);
  std::vector<RenderedNote> rendered(notes.size());
  // The vector has its full size beforehand, so each task fills its own element without a lock.
  // The notes are moved in, and nothing after this loop may read them.
  platform::parallel_for(notes.size(), 0, [&](size_t i) {
    rendered[i] = render_note_body(std::move(notes[i]), resolver);
  });
  notes.clear();
  const CollectionLinks links(rendered, flat);
  const std::vector<size_t>& order = links.order();
  const PageSite page_site{.site_url = settings.site_url,
                           .site_title = site_title_or_default(settings),
                           .default_og_image = settings.default_og_image,
                           .flat_layout = flat};
  const bool export_source = should_export_sources(fs, settings, dest);
  phase(on_phase, "render");

  // All rendering is done by now, so the destination is held only for checking and writing.
  auto run = SiteRun::open(fs, publisher, *run_with);
  if (!run) return std::unexpected(std::move(run.error()));
  phase(on_phase, "load site");

  // Everything below is in collection order: rank r is the note rendered[order[r]].
  std::vector<NoteFiles> files;
  std::vector<IndexEntry> entries;
  files.reserve(order.size());
  entries.reserve(order.size());
  // With an order of {2, 0, 1}, files[0] and entries[0] describe rendered[2]. The source text is a
  // view into `rendered`, which therefore must not change while `files` is in use.
  for (size_t i : order) {
    const RenderedNote& note = rendered[i];
    files.push_back(NoteFiles{
        .slug = note.slug,
        .page_html = {},
        .source_md = export_source ? std::optional<std::string_view>(note.source_md) : std::nullopt,
        .assets = note.assets,
        .flat_layout = flat});
    entries.push_back(
        IndexEntry{note.slug, note.title, note.date_iso, note.excerpt, note.tags, note.author});
  }
  std::vector<Outgoing> slots(order.size());
  platform::parallel_for(order.size(), 0, [&](size_t rank) {
    auto manifest = run->check_note(files[rank]);
    if (manifest) {
      slots[rank].manifest = std::move(*manifest);
    } else {
      slots[rank].error = std::move(manifest.error());
    }
  });
  if (auto failed = first_error(slots)) return std::unexpected(std::move(*failed));
  // The plan reads the entries while they are whole; the commit loop moves them away later.
  auto plan = run->plan_site(entries);
  if (!plan) return std::unexpected(std::move(plan.error()));
  phase(on_phase, "plan");

  // Comes before any file is put in place: a file on the disk that the record does not list would
  // count as someone else's, and the next publish would refuse to replace it.
  QUILLORY_PUBLISH_TRY(run->record(files, *plan));
  auto manifests = publisher.manifests().prepare();
  if (!manifests) return std::unexpected(std::move(manifests.error()));
  // The run writes below two roots, the destination and the vault's manifest folder, which can lie
  // on different file systems, so the sync has to cover both.
  const std::vector<platform::OpenDir> roots{run->folder().root(), *manifests};
  auto disk = FileSystemSync::open(fs, roots);
  if (!disk) return std::unexpected(std::move(disk.error()));
  const std::vector<std::vector<RenderedAsset>> owned =
      flat ? flat_asset_owners(rendered, order) : std::vector<std::vector<RenderedAsset>>();

  // Pages are made here, one at a time per thread, and dropped once staged: a run
  // never holds thousands of pages at once.
  platform::parallel_for(order.size(), 0, [&](size_t rank) {
    Outgoing& slot = slots[rank];
    const RenderedNote& note = rendered[order[rank]];
    const std::string page =
        render_note_page(note, page_site, links.prev_next_html(rank), links.backlinks_html(rank));
    // The page goes into a local copy, so files[rank] never holds it and its memory is freed when
    // the task ends.
    NoteFiles note_files = files[rank];
    note_files.page_html = page;
    // Staging leaves durability to the single sync after the loop, which spares a sync for each
    // note.
    auto staged = stage_note_files(run->folder(), note_files, Durability::kCallerSyncs);
    if (!staged) {
      slot.error = std::move(staged.error());
      return;
    }
    // Set before the flat assets are staged, so that if those fail discard_from still finds the
    // note's files.
    slot.files = std::move(*staged);
    if (flat) {
      if (auto assets = stage_flat_assets(run->folder(), owned[rank], slot.files); !assets) {
        slot.error = std::move(assets.error());
        return;
      }
    }
    slot.result.published_at = unix_time_string();
    // A slug "tea" published at second 1700000000 gets "tea-1700000000"; publishing it twice
    // within one second gives the same id.
    slot.result.version_id = fmt::format("{}-{}", note.slug, unix_time_secs());
    slot.result.url = file_url_for_path(slot.files.page);
    slot.result.size_bytes = page.size();
    // The manifest takes in slot.result, so the fields above must be filled first.
    auto temp = publisher.manifests().stage(
        note.slug, published_manifest(std::move(slot.manifest), note, slot.result, user_id));
    if (!temp) {
      slot.error = std::move(temp.error());
      return;
    }
    slot.manifest_temp = std::move(*temp);
  });
  std::optional<PublishError> failed = first_error(slots);
  // The staged contents must be durable before any rename, or a crash could leave a page in place
  // with its contents missing.
  if (!failed) {
    if (auto synced = disk->sync(); !synced) failed = std::move(synced.error());
  }
  if (failed) {
    discard_from(run->folder(), publisher.manifests(), slots, 0);
    return std::unexpected(std::move(*failed));
  }
  phase(on_phase, "stage");

  std::vector<PublishResult> results;
  std::vector<std::string> replaced;
  results.reserve(order.size());
  size_t rank = 0;
  // `rank` outlives the loop to mark where it stopped. If rank 2 of 5 fails, ranks 0 and 1 stay
  // published and discard_from clears 2, 3 and 4.
  for (; rank < order.size(); ++rank) {
    Outgoing& slot = slots[rank];
    std::string old_folder;
    auto moved = commit_note_files(run->folder(), slot.files, &old_folder);
    // Noted before the result is looked at, so a folder set aside by a failed commit is still on
    // the list.
    if (!old_folder.empty()) replaced.push_back(std::move(old_folder));
    if (moved) moved = publisher.manifests().commit(slot.manifest_temp, files[rank].slug);
    if (!moved) {
      failed = std::move(moved.error());
      break;
    }
    slot.manifest_temp.clear();
    run->commit_note(files[rank], std::move(entries[rank]));
    results.push_back(std::move(slot.result));
  }
  if (failed) discard_from(run->folder(), publisher.manifests(), slots, rank);
  // The renames are on the disk before the replaced folders go.
  auto synced = disk->sync();
  // If the sync failed, the replaced folders stay, since the renames that took their place may not
  // survive a crash.
  if (synced) {
    platform::parallel_for(replaced.size(), 0,
                           [&](size_t k) { remove_replaced_folder(run->folder(), replaced[k]); });
  }
  // An error from moving a note in takes precedence over one from the sync.
  if (!failed && !synced) failed = std::move(synced.error());
  phase(on_phase, "write notes");
  if (failed) {
    // The notes moved in are published: the index keeps them.
    run->save_index();
    return std::unexpected(std::move(*failed));
  }

  QUILLORY_PUBLISH_TRY(run->finish(*plan));
  std::vector<std::string> slugs;
  slugs.reserve(rendered.size());
  // These slugs follow the input order without the drafts left out above, unlike `results`, which
  // is newest first.
  for (const RenderedNote& note : rendered) slugs.push_back(note.slug);
  // The run record is for reading only; the run succeeded without it.
  (void)write_last_publish_record(run->folder(), slugs);
  phase(on_phase, "site pages");
  return results;
}

CommandResult publish_collection_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                         const Places& places) {
  // Arguments that cannot be read answer kInvalidArgs and a failed publish answers kOther, while a
  // vault error is passed on as it is.
  auto user_id = args.required("userId", ipc::read_string);
  if (!user_id)
    return std::unexpected(ipc::Refusal{ipc::ErrorCode::kInvalidArgs, std::move(user_id.error())});
  auto notes = args.required("notes", note_input_list_from_value);
  if (!notes)
    return std::unexpected(ipc::Refusal{ipc::ErrorCode::kInvalidArgs, std::move(notes.error())});
  auto vault = current_vault(places);
  if (!vault) return std::unexpected(std::move(vault.error()));
  const LocalHtmlPublisher publisher(fs, *vault, user_destinations(fs, places));
  auto results = publish_collection(fs, publisher, std::move(*notes), *user_id);
  if (!results)
    return std::unexpected(
        ipc::Refusal{ipc::ErrorCode::kOther, display_publish_error(results.error())});
  ipc::OrderedJson out = ipc::OrderedJson::array();
  for (const PublishResult& r : *results) out.push_back(r);
  return out;
}

}  // namespace quillory::publish
