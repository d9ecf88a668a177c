/*
 * Turns a note with its assets into a RenderedNote. render_note_body first names each asset after
 * its bytes and collects a map from asset key to file address; the two rewriters then put those
 * addresses into the Markdown source, and only after that is it converted to HTML. Both rewriters
 * work on text and leave alone whatever does not name a key. render_note_body cannot report a bad
 * extension, so validate_asset_ext is a separate check.
 */
#include "publish/publishers/note_body.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <unordered_map>

#include "markdown/markdown.h"
#include "markdown/text_util.h"
#include "platform/text.h"
#include "publish/publishers/text_scan.h"

namespace quillory::publish {
namespace {

constexpr size_t npos = std::string_view::npos;
// The error text in validate_asset_ext spells this number out, so the two change together.
constexpr size_t kMaxExtLength = 16;

// The first eight bytes of the SHA-256 digest of `bytes` as lower-case hex.
std::string content_name(std::string_view bytes) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(16);
  // Two digits a byte, with a leading zero where needed (10 becomes "0a"), keep the name at
  // sixteen characters.
  for (size_t i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Asset key to the address that replaces it: "./{name}.{ext}".
using AssetRefs = std::unordered_map<std::string, std::string>;

// ![alt](key), ![alt]( key ) and ![alt](<key>) become ![alt](./name.ext) when the
// trimmed address is an asset key; everything else stays as written.
std::string rewrite_markdown_images(std::string_view s, const AssetRefs& refs) {
  // Finds the next "]" that no backslash escapes. `from` is at least 2 in the call below, so s[j -
  // 1] exists.
  auto brackets = ForwardFinder([s](size_t from) {
    for (size_t j = s.find(']', from); j != npos; j = s.find(']', j + 1)) {
      if (s[j - 1] != '\\') return j;
    }
    return npos;
  });
  // Each finder is asked for places that only move forward. One newline finder for both uses would
  // not be: after a look at p, the next image may start before it.
  auto alt_newlines = needle_finder(s, "\n");
  auto address_newlines = needle_finder(s, "\n");
  auto closers_b = needle_finder(s, ">");
  auto closers_a = needle_finder(s, ")");

  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  size_t copied = 0;
  while ((i = s.find("![", i)) != npos) {
    const size_t start = i++;
    if (start + 2 >= s.size() || (start > 0 && s[start - 1] == '\\')) continue;
    const size_t close = brackets.find(start + 2);
    // With no unescaped "]" ahead, no later image can close its alt text either.
    if (close == npos) break;
    if (alt_newlines.find(start + 2) < close) continue;
    if (close + 2 >= s.size() || s[close + 1] != '(') continue;
    const size_t p = close + 2;
    const size_t newline = address_newlines.find(p);
    std::string_view address;
    size_t end = 0;
    if (s[p] == '<') {
      const size_t gt = closers_b.find(p);
      if (gt == npos || newline < gt || gt + 1 >= s.size() || s[gt + 1] != ')') continue;
      address = s.substr(p + 1, gt - p - 1);
      end = gt + 2;
    } else {
      // The address runs to the first ")", so a key that contains one needs the <key> form. In
      // (key "title") the title is part of the text looked up, so the plain key does not match.
      const size_t paren = closers_a.find(p);
      if (paren == npos || newline < paren) continue;
      address = s.substr(p, paren - p);
      end = paren + 1;
    }
    const auto ref = refs.find(std::string(markdown::trim_white_space(address)));
    if (ref != refs.end()) {
      // `copied` marks how far the source has gone into `out`; unmatched images are carried over
      // with the next append.
      out.append(s, copied, start - copied);
      out += "![";
      out.append(s, start + 2, close - start - 2);
      out += "](";
      out += ref->second;
      out += ')';
      copied = end;
    }
    i = end;
  }
  out.append(s, copied);
  return out;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The range of the value of the first `name` attribute of the lower-cased `tag`, or
// none when that attribute has no quoted value.
std::optional<std::pair<size_t, size_t>> attribute_value(std::string_view tag,
                                                         std::string_view name) {
  // The leading space keeps "src" from matching inside "data-src"; a longer name such as "srcset"
  // fails the "=" test below and the search goes on.
  const std::string needle = fmt::format(" {}", name);
  for (size_t at = tag.find(needle); at != npos; at = tag.find(needle, at + needle.size())) {
    size_t p = at + needle.size();
    while (p < tag.size() && is_ascii_space(tag[p])) ++p;
    if (p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && is_ascii_space(tag[p])) ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return std::nullopt;
    const size_t end = tag.find(tag[p], p + 1);
    if (end == npos) return std::nullopt;
    return std::pair{p + 1, end};
  }
  return std::nullopt;
}

// <img ... data-src="key"> (else src="key") gets the asset's address in place of the
// key, in any letter case and either quote.
std::string rewrite_img_tags(std::string_view s, const AssetRefs& refs) {
  // Names are matched in the lower-cased copy, keys in the original, as their lookup is
  // case-sensitive. Both texts must have equal lengths, since a tag's offset in one is used in the
  // other.
  const std::string lower = platform::lower_ascii(s);
  const char* const base = s.data();
  return replace_tags(s, lower, "<img", [&](std::string_view tag) {
    const std::string_view lower_tag =
        std::string_view(lower).substr(static_cast<size_t>(tag.data() - base), tag.size());
    for (std::string_view name : {"data-src", "src"}) {
      const auto value = attribute_value(lower_tag, name);
      if (!value) continue;
      const auto ref =
          refs.find(std::string(tag.substr(value->first, value->second - value->first)));
      // A data-src that names no key still leaves src to be tried.
      if (ref == refs.end()) continue;
      std::string out(tag.substr(0, value->first));
      out += ref->second;
      out += tag.substr(value->second);
      return out;
    }
    return std::string(tag);
  });
}

}  // namespace

Expected<void> validate_asset_ext(std::string_view ext) {
  const bool ok =
      !ext.empty() && ext.size() <= kMaxExtLength &&
      std::all_of(ext.begin(), ext.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
  if (ok) return {};
  return std::unexpected(PublishError::schema(fmt::format(
      "asset extension {} must be 1 to 16 ASCII letters or digits", platform::quote_text(ext))));
}

RenderedNote render_note_body(NoteInput note, const std::map<std::string, std::string>& resolver) {
  RenderedNote out;
  // Equal bytes under one extension are one file; the list is sorted by file name.
  std::map<std::string, RenderedAsset> files;
  AssetRefs refs;
  for (auto& [key, asset] : note.assets) {
    RenderedAsset rendered;
    rendered.bytes.assign(asset.bytes.begin(), asset.bytes.end());
    rendered.name = content_name(rendered.bytes);
    rendered.ext = std::move(asset.ext);
    std::string file_name = rendered.file_name();
    // Each key gets its address even if the file is already listed: two keys with the same bytes
    // and extension share one address, and try_emplace keeps only the first copy.
    refs.emplace(key, "./" + file_name);
    files.try_emplace(std::move(file_name), std::move(rendered));
  }

  // Only this copy is rewritten. The source goes into the result as written, where CollectionLinks
  // and the page read it.
  std::string md = note.source_md;
  if (!refs.empty()) md = rewrite_img_tags(rewrite_markdown_images(md, refs), refs);

  markdown::MdToHtmlOptions opts;
  opts.wikilink_mode = markdown::WikilinkMode::kLinkIfResolved;
  opts.shared_resolver = &resolver;
  opts.gfm = true;
  opts.strip_frontmatter = true;
  out.body_html = markdown::markdown_to_html(md, opts);

  out.slug = std::move(note.slug);
  out.title = std::move(note.title);
  out.date_iso = std::move(note.date_iso);
  out.excerpt = std::move(note.excerpt);
  out.tags = std::move(note.tags);
  out.source_md = std::move(note.source_md);
  out.author = std::move(note.author);
  out.assets.reserve(files.size());
  for (auto& [name, asset] : files) out.assets.push_back(std::move(asset));
  return out;
}

}  // namespace quillory::publish
