/*
 * Reads a Range header into one of three outcomes: the whole file, one piece of it, or a range
 * that cannot be met. Text that does not parse falls back to the whole file, while a well-formed
 * range outside the file is unsatisfiable.
 */
#include "shell/byte_range.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace quillory::shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  // Signs are not accepted and a value beyond 64 bits is an error; stopping early means that other
  // characters follow the digits.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, uint64_t size) {
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {};
  const std::string_view range = trim(header.substr(kUnit.size()));
  if (range.find(',') != std::string_view::npos) return {};
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first = trim(range.substr(0, dash));
  const std::string_view last = trim(range.substr(dash + 1));

  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
  if (first.empty()) {
    auto suffix = number(last);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::kUnsatisfiable, 0, 0};
    // A suffix longer than the file means all of it: "-500" of 200 bytes starts at 0.
    start = size - std::min(*suffix, size);
    end = size - 1;
  } else {
    auto a = number(first);
    if (!a) return {};
    std::optional<uint64_t> b;
    if (!last.empty()) {
      b = number(last);
      if (!b || *b < *a) return {};
    }
    // This also catches an empty file, so size - 1 below cannot wrap.
    if (*a >= size) return {ByteRange::Kind::kUnsatisfiable, 0, 0};
    start = *a;
    end = b ? std::min(*b, size - 1) : size - 1;
  }
  // For 250 bytes, "100-299" ends at 249 and gives a length of 150.
  const uint64_t length = std::min(end - start + 1, kMaxRangeBytes);
  return {ByteRange::Kind::kPartial, start, length};
}

}  // namespace quillory::shell
