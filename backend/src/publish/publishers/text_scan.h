// Helpers of the single-pass text scans over page markup.
//
// ForwardFinder: the next place a search succeeds, for scans whose start only ever
// moves forward. A search that found nothing, or found a place still ahead of the new
// start, is not repeated, so a scan that searches onwards from every candidate stays
// linear even on hostile text (a thousand openers without a closer).
//
// Thread rule: one scan, one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quillory::publish {

// `search(from)` answers the first match at or after `from`, or npos.
template <class Search>
class ForwardFinder {
 public:
  explicit ForwardFinder(Search search) : search_(std::move(search)) {}

  // REQUIRES: `from` is not smaller than in the previous call.
  size_t find(size_t from) {
    if (!searched_ || (found_ != std::string_view::npos && found_ < from)) {
      found_ = search_(from);
      searched_ = true;
    }
    return found_;
  }

 private:
  Search search_;
  bool searched_ = false;
  size_t found_ = std::string_view::npos;
};

// The finder of a plain needle in `text`.
inline auto needle_finder(std::string_view text, std::string_view needle) {
  return ForwardFinder([text, needle](size_t from) { return text.find(needle, from); });
}

// `text` with every tag that begins with `opener` (up to the next ">") replaced by
// `replace(tag)`. The openers are searched in `haystack`, which is `text` itself or a
// copy of the same length (lower-cased, say); the tags handed over come from `text`.
// An opener with no ">" after it ends the scan, the rest copied as it is.
template <class Replace>
std::string replace_tags(std::string_view text, std::string_view haystack, std::string_view opener,
                         Replace&& replace) {
  std::string out;
  out.reserve(text.size() + 256);
  size_t pos = 0;
  while (true) {
    const size_t at = haystack.find(opener, pos);
    if (at == std::string_view::npos) break;
    const size_t gt = haystack.find('>', at);
    if (gt == std::string_view::npos) break;
    out.append(text, pos, at - pos);
    out += replace(text.substr(at, gt + 1 - at));
    pos = gt + 1;
  }
  out.append(text, pos);
  return out;
}

}  // namespace quillory::publish
