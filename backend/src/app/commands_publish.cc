// Publishing commands: Markdown to HTML, the published-page style sheet, manifests and
// the local HTML publisher.
#include "app/command_table.h"
#include "markdown/md_command.h"

namespace quillory::app {

std::vector<Command> publish_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      unavailable_command("publish_theme_css", kSync, kAlways),
      {markdown::kMdToHtmlCommand, kAsync, kAlways,
       [](Call& call) { return answer(markdown::md_to_html_command(call.args)); }},
      unavailable_command("publish_list_local", kAsync, kAlways),
      unavailable_command("publish_load_manifest", kAsync, kAlways),
      unavailable_command("publish_save_manifest", kAsync, kAlways),
      unavailable_command("publish_delete_manifest", kAsync, kAlways),
      unavailable_command("publish_note_stub", kAsync, kAlways),
      unavailable_command("local_html_get_settings", kSync, kAlways),
      unavailable_command("local_html_set_settings", kSync, kAlways),
      unavailable_command("local_html_validate_destination", kSync, kAlways),
      unavailable_command("local_html_default_destination_path", kSync, kAlways),
      unavailable_command("local_html_status", kAsync, kAlways),
      unavailable_command("local_html_list", kAsync, kAlways),
      unavailable_command("local_html_publish_note", kAsync, kAlways),
      unavailable_command("local_html_publish_collection", kAsync, kAlways),
      unavailable_command("local_html_unpublish", kAsync, kAlways),
      unavailable_command("local_html_open_destination", kAsync, kAlways),
  };
}

}  // namespace quillory::app
