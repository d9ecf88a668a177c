/*
 * Reads conversion options from JSON through two static layouts, one of mode names and one of
 * record fields. The record layout uses the mode reader for its first field.
 */
#include "markdown/md_options.h"

namespace quillory::markdown {

namespace {

const ipc::EnumLayout& mode_layout() {
  // Order must match WikilinkMode, as positions are cast to and from it: "link_if_resolved" is
  // index 1, kLinkIfResolved.
  static const ipc::EnumLayout layout{{"styled", "link_if_resolved", "plain"}};
  return layout;
}

const ipc::RecordLayout<MdToHtmlOptions>& options_layout() {
  using ipc::Presence;
  // The array form follows this order, so gfm is its third value. shared_resolver has no entry, so
  // JSON cannot set it.
  static const ipc::RecordLayout<MdToHtmlOptions> layout{
      "MdToHtmlOptions",
      {
          ipc::field("wikilink_mode", &MdToHtmlOptions::wikilink_mode, read_wikilink_mode,
                     Presence::kDefault),
          ipc::field("wikilink_resolver", &MdToHtmlOptions::wikilink_resolver, ipc::read_string_map,
                     Presence::kDefault),
          ipc::field("gfm", &MdToHtmlOptions::gfm, ipc::read_bool, Presence::kDefault),
          ipc::field("strip_frontmatter", &MdToHtmlOptions::strip_frontmatter, ipc::read_bool,
                     Presence::kDefault),
      }};
  return layout;
}

}  // namespace

std::string_view wikilink_mode_name(WikilinkMode mode) {
  return mode_layout().variants[static_cast<size_t>(mode)];
}

ipc::Read<WikilinkMode> read_wikilink_mode(const ipc::Json& value) {
  auto index = ipc::read_enum(value, mode_layout());
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<WikilinkMode>(*index);
}

ipc::Read<MdToHtmlOptions> read_md_to_html_options(const ipc::Json& value) {
  return ipc::read_record(value, options_layout());
}

}  // namespace quillory::markdown
