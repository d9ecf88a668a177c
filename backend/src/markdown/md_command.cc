/*
 * Reads the call's arguments in order and converts the Markdown, returning the first read error as
 * it came.
 */
#include "markdown/md_command.h"

#include "markdown/markdown.h"

namespace quillory::markdown {

ipc::Read<std::string> md_to_html_command(const ipc::CommandArgs& args) {
  auto md = args.required("md", ipc::read_string);
  if (!md) return std::unexpected(std::move(md.error()));
  auto opts = args.optional("opts", read_md_to_html_options);
  if (!opts) return std::unexpected(std::move(opts.error()));
  // Absent options turn gfm off; an empty object keeps it on.
  return markdown_to_html(*md, opts->value_or(MdToHtmlOptions::when_absent()));
}

}  // namespace quillory::markdown
