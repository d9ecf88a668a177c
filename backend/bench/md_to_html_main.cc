// Converts one Markdown file to HTML on standard output with the options a note
// export uses (wikilinks linked where resolved, the GitHub-flavoured set, front
// matter left out), for benches that time the converter as a whole process beside
// other programs that do the same:
//   md-to-html FILE
#include <cstdio>
#include <map>
#include <string>

#include "markdown/markdown.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: md-to-html FILE\n", stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  std::string md;
  bool read = file != nullptr && std::fseek(file, 0, SEEK_END) == 0;
  const long size = read ? std::ftell(file) : -1;
  if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
    md.resize(static_cast<size_t>(size));
    read = std::fread(md.data(), 1, md.size(), file) == md.size();
  } else {
    read = false;
  }
  if (file != nullptr) std::fclose(file);
  if (!read) {
    std::fprintf(stderr, "md-to-html: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::map<std::string, std::string> resolver;
  quillory::markdown::MdToHtmlOptions opts;
  opts.wikilink_mode = quillory::markdown::WikilinkMode::kLinkIfResolved;
  opts.shared_resolver = &resolver;
  const std::string html = quillory::markdown::markdown_to_html(md, opts);
  if (std::fwrite(html.data(), 1, html.size(), stdout) != html.size() || std::fflush(stdout) != 0) {
    std::fputs("md-to-html: cannot write the output\n", stderr);
    return 1;
  }
  return 0;
}
