// Publishing commands: Markdown to HTML, the published-page style sheet, manifests and
// the local HTML publisher.
#include "app/command_table.h"
#include "app/places.h"
#include "markdown/md_command.h"
#include "platform/app_folders.h"
#include "publish/commands.h"
#include "publish/publishers/page_assets.h"
#include "publish/publishers/publish_collection.h"
#include "publish/publishers/publish_note.h"
#include "publish/publishers/unpublish.h"

namespace quillory::app {

namespace {

// The publishing destinations the user picked, per vault, in the application's folder.
constexpr std::string_view kDestinationRecords = "publish-destinations.json";

// The vault of this run, the folders the user chose in the folder dialog (or the
// command tool's places) as new destinations, and whether the call must be refused
// for the lock.
publish::Places places_of(const Call& call) {
  AppContext& ctx = call.ctx;
  // Without an open vault root the first field becomes an empty string and the call goes on, so a
  // publish body has to be ready for an empty vault path.
  auto vault = open_vault_root(ctx);
  // The fields are filled by position: vault path, folder lookup, destination records, lock
  // refusal. A change to the order in publish::Places has to be matched here. The lookup holds a
  // reference to the context's grants, so a Places must not outlive the context.
  return publish::Places{
      vault ? std::move(*vault) : std::string(),
      [&grants = ctx.grants](std::string_view path) {
        // Runs when a body asks about a path, not when the Places is built, and asks for a folder
        // grant.
        return grants.granted_place(path, FileGrants::Use::kFolder);
      },
      publish::DestinationRecords(
          ctx.fs, platform::join_path(platform::global_app_dir(ctx.fs), kDestinationRecords)),
      call.lock_refusal()};
}

// Shared adapter for the bodies that need only the file system, the arguments and the places. It
// builds a fresh Places for each call, so a vault switch or a new grant shows up in the next one.
// A lock refusal is not returned here: it travels inside the Places, and the body has to act on
// it. That is why these rows carry no QUILLORY_UNLOCKED line.
Answer publish_answer(Call& call,
                      publish::CommandResult (*body)(platform::Fs&, const ipc::CommandArgs&,
                                                     const publish::Places&)) {
  return answer(body(call.ctx.fs, call.args, places_of(call)));
}

}  // namespace

std::vector<Command> publish_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      {"publish_theme_css", kOrdered, kAllowedWhileLocked,
       [](Call&) { return answer_ok(std::string(publish::kPublicThemeCss)); }},
      {markdown::kMdToHtmlCommand, kConcurrent, kAllowedWhileLocked,
       [](Call& call) {
         // Its only failures are its arguments'.
         auto html = markdown::md_to_html_command(call.args);
         // Every error from the conversion gets this one code, so a failure that is not about the
         // arguments would need a branch of its own here.
         if (!html) return answer_err(ipc::ErrorCode::kInvalidArgs, html.error());
         return answer_ok(std::move(*html));
       }},
      {"publish_list_local", kConcurrent, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::list_manifests_command); }},
      {"publish_load_manifest", kConcurrent, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::load_manifest_command); }},
      {"publish_save_manifest", kConcurrent, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::save_manifest_command); }},
      {"publish_delete_manifest", kConcurrent, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::delete_manifest_command); }},
      {"publish_note_stub", kConcurrent, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::note_stub_command); }},
      {"local_html_get_settings", kOrdered, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::get_settings_command); }},
      {"local_html_set_settings", kOrdered, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::set_settings_command); }},
      {"local_html_validate_destination", kOrdered, kAllowedWhileLocked,
       [](Call& call) { return publish_answer(call, publish::validate_destination_command); }},
      {"local_html_default_destination_path", kOrdered, kAllowedWhileLocked,
       [](Call& call) { return publish_answer(call, publish::default_destination_command); }},
      {"local_html_status", kConcurrent, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::status_command); }},
      {"local_html_list", kConcurrent, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::list_local_command); }},
      {publish::kPublishNoteCommand, kConcurrent, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::publish_note_command); }},
      {publish::kPublishCollectionCommand, kConcurrent, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::publish_collection_command); }},
      {publish::kUnpublishCommand, kConcurrent, kVaultContent,
       [](Call& call) { return publish_answer(call, publish::unpublish_command); }},
      {"local_html_open_destination", kConcurrent, kVaultContent,
       [](Call& call) {
         // Bypasses publish_answer because this body takes a fourth parameter, the function that
         // opens the destination. Handing it in leaves the choice of opener to this table. The
         // lock refusal still reaches the body through places_of.
         return answer(publish::open_destination_command(call.ctx.fs, call.args, places_of(call),
                                                         platform::open_with_default_handler));
       }},
  };
}

}  // namespace quillory::app
