// A note prepared for its page: the body as HTML and the content-named files that
// must sit beside the page. Every page renderer reads these records.
//
// Thread rule: plain values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillory::publish {

// One asset file of a note, named after its content.
struct RenderedAsset {
  // Sixteen lower-case hexadecimal digits: the first eight bytes of the SHA-256
  // digest of `bytes`.
  std::string name;
  std::string ext;  // as the note gave it, without the leading full stop
  std::string bytes;

  // "{name}.{ext}", the asset's file name beside the page.
  std::string file_name() const { return name + "." + ext; }
};

struct RenderedNote {
  std::string slug;
  std::string title;
  std::string date_iso;
  std::string excerpt;
  std::vector<std::string> tags;
  std::string source_md;  // the Markdown exactly as received
  std::string body_html;
  std::vector<RenderedAsset> assets;  // one per content name, ascending by name
  std::optional<std::string> author;
};

}  // namespace quillory::publish
