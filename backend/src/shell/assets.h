// The front-end files compiled into the executable and how a page load is answered
// from them.
//
// The build packs every file of the front-end's output folder (or, in a checkout
// without a front-end build, the small stand-in page beside this file) brotli
// compressed into one table sorted by key; keys are "/" followed by the file's
// relative path. Nothing is read from disk at run time and nothing is cached: every
// load decompresses into a new buffer.
//
// Thread rule: the table is constant; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::shell {

struct EmbeddedAsset {
  std::string_view key;
  const unsigned char* data;  // brotli stream
  size_t size;
};

// The table built into this executable, sorted by key.
std::span<const EmbeddedAsset> embedded_assets();

struct AssetResponse {
  std::string key;   // the entry that answered
  std::string mime;  // content type
  std::vector<uint8_t> body;
};

// "%41" -> "A" for every valid escape; other bytes stay; invalid UTF-8 in the result
// becomes U+FFFD.
std::string percent_decode_utf8(std::string_view text);

// Content type of a file's bytes: recognised from the first bytes where possible
// (fonts, HTML), else from the extension; ".svg" always goes by the extension.
std::string asset_content_type(std::string_view key, std::span<const uint8_t> bytes);

// Answers a load of `path` (the request path, without query) from `table`: the exact
// key, then with ".html", then as a folder's "index.html", then the boot page. None
// when not even "/index.html" is in the table or the entry does not decompress.
std::optional<AssetResponse> lookup_asset(std::span<const EmbeddedAsset> table,
                                          std::string_view path);

}  // namespace quillory::shell
