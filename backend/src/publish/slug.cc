#include "publish/slug.h"

#include <fmt/format.h>

namespace quillory::publish {

Expected<void> validate_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 96) {
    return std::unexpected(PublishError::schema("slug must be 1..=96 chars"));
  }
  if (slug.front() == '-' || slug.back() == '-') {
    return std::unexpected(PublishError::schema("slug must not start or end with '-'"));
  }
  for (size_t i = 0; i < slug.size(); ++i) {
    const char c = slug[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') continue;
    // Name the whole character, not its first byte.
    size_t len = 1;
    while (i + len < slug.size() && (static_cast<unsigned char>(slug[i + len]) & 0xC0) == 0x80) {
      ++len;
    }
    return std::unexpected(PublishError::schema(
        fmt::format("slug contains illegal char '{}' (allowed: a-z 0-9 -)", slug.substr(i, len))));
  }
  // In the flat layout these would overwrite the site's own index and not-found
  // pages, in the nested one its tag and asset folders.
  for (std::string_view reserved : {"index", "404", "tags", "assets"}) {
    if (slug == reserved) {
      return std::unexpected(PublishError::schema(fmt::format("slug '{}' is reserved", slug)));
    }
  }
  return {};
}

}  // namespace quillory::publish
