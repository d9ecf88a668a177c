// Publishing commands: Markdown to HTML, the published-page style sheet, manifests and
// the local HTML publisher.
#include "app/command_table.h"
#include "markdown/md_command.h"
#include "publish/commands.h"
#include "publish/publishers/page_assets.h"
#include "publish/publishers/publish_collection.h"
#include "publish/publishers/publish_note.h"
#include "publish/publishers/unpublish.h"

namespace quillory::app {

namespace {

Answer publish_answer(Call& call,
                      publish::CommandResult (*body)(platform::Fs&, const ipc::CommandArgs&)) {
  return answer(body(call.ctx.fs, call.args));
}

}  // namespace

std::vector<Command> publish_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      {"publish_theme_css", kSync, kAlways,
       [](Call&) { return answer_ok(std::string(publish::kPublicThemeCss)); }},
      {markdown::kMdToHtmlCommand, kAsync, kAlways,
       [](Call& call) { return answer(markdown::md_to_html_command(call.args)); }},
      {"publish_list_local", kAsync, kAlways,
       [](Call& call) { return publish_answer(call, publish::list_manifests_command); }},
      {"publish_load_manifest", kAsync, kAlways,
       [](Call& call) { return publish_answer(call, publish::load_manifest_command); }},
      {"publish_save_manifest", kAsync, kAlways,
       [](Call& call) { return publish_answer(call, publish::save_manifest_command); }},
      {"publish_delete_manifest", kAsync, kAlways,
       [](Call& call) { return publish_answer(call, publish::delete_manifest_command); }},
      {"publish_note_stub", kAsync, kAlways,
       [](Call& call) { return publish_answer(call, publish::note_stub_command); }},
      {"local_html_get_settings", kSync, kAlways,
       [](Call& call) { return publish_answer(call, publish::get_settings_command); }},
      {"local_html_set_settings", kSync, kAlways,
       [](Call& call) { return publish_answer(call, publish::set_settings_command); }},
      {"local_html_validate_destination", kSync, kAlways,
       [](Call& call) { return publish_answer(call, publish::validate_destination_command); }},
      {"local_html_default_destination_path", kSync, kAlways,
       [](Call& call) { return publish_answer(call, publish::default_destination_command); }},
      {"local_html_status", kAsync, kAlways,
       [](Call& call) { return publish_answer(call, publish::status_command); }},
      {"local_html_list", kAsync, kAlways,
       [](Call& call) { return publish_answer(call, publish::list_local_command); }},
      {publish::kPublishNoteCommand, kAsync, kAlways,
       [](Call& call) { return publish_answer(call, publish::publish_note_command); }},
      {publish::kPublishCollectionCommand, kAsync, kAlways,
       [](Call& call) { return publish_answer(call, publish::publish_collection_command); }},
      {publish::kUnpublishCommand, kAsync, kAlways,
       [](Call& call) { return publish_answer(call, publish::unpublish_command); }},
      {"local_html_open_destination", kAsync, kAlways,
       [](Call& call) {
         return answer(publish::open_destination_command(call.ctx.fs, call.args,
                                                         platform::open_with_default_handler));
       }},
  };
}

}  // namespace quillory::app
