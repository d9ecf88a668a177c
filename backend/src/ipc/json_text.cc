#include "ipc/json_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "ipc/json_escapes.h"
#include "platform/memory.h"
#include "platform/utf8.h"

namespace quillory::ipc {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Bytes a string may hold as they are, both in a JSON text and in our compact output:
// printable ASCII but for the quote and the backslash.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool is_plain(char c) { return kPlainByte[static_cast<uint8_t>(c)]; }

// The end of the run of text that a string may hold as it is, starting at `pos`:
// plain bytes and well-formed UTF-8 sequences. Texts of many megabytes are mostly
// such runs; ASCII is checked eight bytes at a time.
size_t text_run_end(std::string_view s, size_t pos) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  for (;;) {
    while (pos + sizeof(uint64_t) <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + pos, sizeof w);
      const uint64_t special = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) |
                               has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
      if (special != 0) break;
      pos += sizeof w;
    }
    while (pos < s.size() && is_plain(s[pos])) ++pos;
    if (pos == s.size() || static_cast<uint8_t>(s[pos]) < 0x80) return pos;
    const size_t len = platform::utf8_sequence_length(s, pos);
    if (len == 0) return pos;
    pos += len;
  }
}

bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Parser {
 public:
  Parser(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {}

  ParsedJson run() {
    ParsedJson out;
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (!parse_document(out.value)) {
      out.value = nullptr;
      out.error = std::move(error_);
    }
    return out;
  }

 private:
  bool fail(std::string_view what) {
    error_ = fmt::format("{} at byte {}", what, pos_);
    return false;
  }

  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }

  // Consumes `c` after any white space; false when the next byte is another.
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // The open arrays and objects, innermost last; values go into the slot that the
  // innermost one offers. Pointers stay valid: an open container's parent does not
  // change until the container is closed.
  bool parse_document(json& root) {
    std::vector<json*> open;
    json* slot = &root;
    for (;;) {
      skip_space();
      if (pos_ == text_.size()) return fail("unexpected end of text");
      const char c = text_[pos_];
      if (c == '[' || c == '{') {
        if (open.size() == max_depth_) {
          return fail(fmt::format("nested deeper than {} levels", max_depth_));
        }
        if (c == '[' && parse_byte_array(*slot)) {
          if (!close_values(open, slot)) return false;
          if (open.empty()) break;
          continue;
        }
        ++pos_;
        const bool is_array = c == '[';
        *slot = is_array ? json::array() : json::object();
        if (take(is_array ? ']' : '}')) {
          if (!close_values(open, slot)) return false;
          if (open.empty()) break;
          continue;
        }
        open.push_back(slot);
        if (!next_slot(*slot, slot)) return false;
        continue;
      }
      if (!parse_scalar(*slot)) return false;
      if (!close_values(open, slot)) return false;
      if (open.empty()) break;
    }
    skip_space();
    if (pos_ != text_.size()) return fail("unexpected text after the value");
    return true;
  }

  // After a value: closes every container that ends here, then answers the next
  // slot to fill in `slot` (unchanged when the outermost value ended).
  bool close_values(std::vector<json*>& open, json*& slot) {
    while (!open.empty()) {
      json& container = *open.back();
      const bool is_array = container.is_array();
      skip_space();
      if (pos_ == text_.size()) return fail("unexpected end of text");
      const char c = text_[pos_++];
      if (c == ',') return next_slot(container, slot);
      if (c != (is_array ? ']' : '}')) {
        --pos_;
        return fail(is_array ? "expected ',' or ']'" : "expected ',' or '}'");
      }
      open.pop_back();
    }
    return true;
  }

  // A new element of an array, or a key and its colon and the member of an object.
  bool next_slot(json& container, json*& slot) {
    if (container.is_array()) {
      slot = &container.get_ref<json::array_t&>().emplace_back();
      return true;
    }
    skip_space();
    if (pos_ == text_.size() || text_[pos_] != '"') return fail("expected a key");
    std::string key;
    if (!parse_string(key)) return false;
    if (!take(':')) return fail("expected ':'");
    json& member = container.get_ref<json::object_t&>()[std::move(key)];
    member = nullptr;  // a repeated key starts over, the last one given wins
    slot = &member;
    return true;
  }

  // Doubles the room of `bytes`, asking for huge pages before the copy writes it.
  static void grow(std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> bigger;
    bigger.reserve(std::max<size_t>(64, 2 * bytes.size()));
    platform::prefer_huge_pages(bigger.data(), bigger.capacity());
    bigger.assign(bytes.begin(), bytes.end());
    bytes.swap(bigger);
  }

  // A non-empty array of plain integers from 0 to 255 ("[137, 80, 78]"), the form
  // that bytes take in a request, is read into one binary value instead of a node per
  // element: a 10 MB picture would otherwise become ten million nodes. Anything else
  // (a sign, a fraction, a larger number, another kind of element, a text that is
  // not JSON) leaves pos_ unchanged and answers false, for the general path to read
  // or refuse with its own messages.
  // REQUIRES: text_[pos_] is '['.
  bool parse_byte_array(json& slot) {
    const char* text = text_.data();
    const size_t end = text_.size();
    const auto digit = [&](size_t at) {
      return at < end ? static_cast<unsigned>(text[at]) - '0' : 10u;
    };
    const auto skip = [&](size_t at) {
      while (at < end && is_json_space(text[at])) ++at;
      return at;
    };
    size_t pos = skip(pos_ + 1);
    if (digit(pos) > 9) return false;
    std::vector<uint8_t> bytes;
    for (;;) {
      unsigned value = digit(pos++);
      // No leading zeros, at most three digits: "01" and "1000" are refused or
      // read by the general path.
      if (value != 0) {
        for (int more = 0; more < 2 && digit(pos) <= 9; ++more) value = value * 10 + digit(pos++);
      }
      if (digit(pos) <= 9 || value > 255) return false;
      pos = skip(pos);
      if (pos == end) return false;
      if (bytes.size() == bytes.capacity()) grow(bytes);
      bytes.push_back(static_cast<uint8_t>(value));
      if (text[pos] == ']') break;
      if (text[pos] != ',') return false;
      pos = skip(pos + 1);
      if (digit(pos) > 9) return false;
    }
    slot = json::binary(std::move(bytes));
    pos_ = pos + 1;
    return true;
  }

  bool parse_scalar(json& slot) {
    const char c = text_[pos_];
    if (c == '"') {
      std::string s;
      if (!parse_string(s)) return false;
      slot = std::move(s);
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number(slot);
    const auto literal = [&](std::string_view word) {
      if (text_.substr(pos_, word.size()) != word) return false;
      pos_ += word.size();
      return true;
    };
    if (literal("true")) {
      slot = true;
      return true;
    }
    if (literal("false")) {
      slot = false;
      return true;
    }
    if (literal("null")) {
      slot = nullptr;
      return true;
    }
    return fail("expected a value");
  }

  // The position of the quote that closes the string opening at pos_, or the end of the
  // text; memchr finds it far faster than the byte loop below would grow the string.
  size_t closing_quote() const {
    size_t from = pos_ + 1;
    for (;;) {
      const void* q = std::memchr(text_.data() + from, '"', text_.size() - from);
      if (q == nullptr) return text_.size();
      const size_t at = static_cast<const char*>(q) - text_.data();
      size_t backslashes = 0;
      while (at - backslashes > pos_ + 1 && text_[at - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return at;
      from = at + 1;
    }
  }

  // REQUIRES: text_[pos_] is the opening quote.
  bool parse_string(std::string& out) {
    // Escapes only shorten the text, so this is enough room for all of it.
    out.reserve(closing_quote() - pos_);
    platform::prefer_huge_pages(out.data(), out.capacity());
    ++pos_;
    for (;;) {
      const size_t start = pos_;
      pos_ = text_run_end(text_, pos_);
      out.append(text_.data() + start, pos_ - start);
      if (pos_ == text_.size()) return fail("unterminated string");
      const auto c = static_cast<uint8_t>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(out)) return false;
      } else if (c < 0x20) {
        return fail("control character in string");
      } else {
        return fail("invalid UTF-8 in string");
      }
    }
  }

  // Four hex digits after "\u" at pos_, or -1.
  int32_t hex4() {
    if (text_.size() - pos_ < 4) return -1;
    int32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int d = hex_digit(text_[pos_ + i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    pos_ += 4;
    return v;
  }

  // REQUIRES: text_[pos_] is the backslash.
  bool parse_escape(std::string& out) {
    ++pos_;
    if (pos_ == text_.size()) return fail("unterminated string");
    const char c = text_[pos_++];
    if (c != 'u') {
      const std::optional<char> byte = json_short_escape(c);
      if (!byte) {
        --pos_;
        return fail("invalid escape in string");
      }
      out.push_back(*byte);
      return true;
    }
    int32_t cp = hex4();
    if (cp < 0) return fail("expected four hex digits after \\u");
    if (is_low_surrogate(cp)) return fail("low surrogate without a high one");
    if (is_high_surrogate(cp)) {
      if (text_.substr(pos_, 2) != "\\u") return fail("high surrogate without a low one");
      pos_ += 2;
      const int32_t low = hex4();
      if (low < 0 || !is_low_surrogate(low)) return fail("high surrogate without a low one");
      cp = join_surrogates(cp, low);
    }
    platform::append_utf8(static_cast<char32_t>(cp), out);
    return true;
  }

  bool parse_number(json& slot) {
    const size_t start = pos_;
    const auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return fail("expected a digit");
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      integral = false;
      if (digits() == 0) return fail("expected a digit after '.'");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      integral = false;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return fail("expected a digit in the exponent");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
      // Integers too large for 64 bits are read as floating point, as nlohmann does.
      if (negative) {
        int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          slot = v;
          return true;
        }
      } else {
        uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          slot = v;
          return true;
        }
      }
    }
    double d = 0;
    if (std::from_chars(first, last, d).ec == std::errc()) {
      slot = d;
      return true;
    }
    // Out of range: nlohmann refuses what overflows and keeps what underflows, with
    // the rounding of the C library; it decides these rare texts.
    json decided = json::parse(first, last, nullptr, /*allow_exceptions=*/false);
    if (decided.is_discarded()) return fail("number out of range");
    slot = std::move(decided);
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t max_depth_;
  std::string error_;
};

bool append_string(std::string_view s, std::string& out) {
  size_t pos = 0;
  // Room for the escapes of a text that has a few: growing a long answer once more
  // would copy all of it again. Room not written to costs a long text nothing.
  const size_t room = out.size() + s.size() + s.size() / 8 + 2;
  if (out.empty() && room > out.capacity()) {
    out = platform::take_text_room(room);
  } else {
    out.reserve(room);
    platform::prefer_huge_pages(out.data() + out.size(), out.capacity() - out.size());
  }
  out.push_back('"');
  while (pos < s.size()) {
    const size_t start = pos;
    pos = text_run_end(s, pos);
    out.append(s.data() + start, pos - start);
    if (pos == s.size()) break;
    const auto c = static_cast<uint8_t>(s[pos]);
    if (c >= 0x80) return false;
    ++pos;
    // The short form where there is one, else "\u00XX" ("/" is plain: "\/" is only
    // ever read).
    const size_t at = kJsonEscapedBytes.find(static_cast<char>(c));
    if (at != std::string_view::npos) {
      out.push_back('\\');
      out.push_back(kJsonEscapeLetters[at]);
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    }
  }
  out.push_back('"');
  return true;
}

// "0," to "255,", each padded to four bytes, and how many digits each has: an
// element is copied four bytes at a time and the pointer moves past its comma.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<uint8_t, 256> digits{};
};

constexpr ByteTexts kByteTexts = [] {
  ByteTexts t;
  for (int b = 0; b < 256; ++b) {
    int n = 0;
    if (b >= 100) t.text[b][n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) t.text[b][n++] = static_cast<char>('0' + b / 10 % 10);
    t.text[b][n++] = static_cast<char>('0' + b % 10);
    t.text[b][n] = ',';
    t.digits[b] = static_cast<uint8_t>(n);
  }
  return t;
}();

// Bytes as the array of numbers that the commands' callers expect, written in one
// pass into room measured beforehand.
void append_byte_array(std::span<const uint8_t> bytes, std::string& out) {
  if (bytes.empty()) {
    out += "[]";
    return;
  }
  size_t size = bytes.size() + 1;  // the brackets and the commas between elements
  for (const uint8_t b : bytes) size += kByteTexts.digits[b];
  const size_t at = out.size();
  // Three bytes of room past the end for the last element's four-byte copy.
  out.resize_and_overwrite(at + size + 3, [&](char* data, size_t) {
    platform::prefer_huge_pages(data + at, size);
    char* p = data + at;
    *p++ = '[';
    for (const uint8_t b : bytes) {
      std::memcpy(p, kByteTexts.text[b].data(), 4);
      p += kByteTexts.digits[b] + 1;
    }
    p[-1] = ']';
    return at + size;
  });
}

// Both value types: answers are built as ordered_json, requests read as json, and a
// request's value may be written back (an event a page emits to the others).
template <class Value>
bool append_value(const Value& value, std::string& out) {
  switch (value.type()) {
    case Value::value_t::null:
      out += "null";
      return true;
    case Value::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return true;
    case Value::value_t::number_integer:
      out += fmt::format_int(value.template get<int64_t>()).c_str();
      return true;
    case Value::value_t::number_unsigned:
      out += fmt::format_int(value.template get<uint64_t>()).c_str();
      return true;
    case Value::value_t::string:
      return append_string(value.template get_ref<const std::string&>(), out);
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_value(element, out)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.template get_ref<const typename Value::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_string(key, out)) return false;
        out.push_back(':');
        if (!append_value(member, out)) return false;
      }
      out.push_back('}');
      return true;
    }
    case Value::value_t::binary:
      append_byte_array(value.get_binary(), out);
      return true;
    case Value::value_t::number_float:
    case Value::value_t::discarded:
      // Shortest round-trip digits, "null" for what is not finite: nlohmann's own.
      out += value.dump();
      return true;
  }
  return true;
}

}  // namespace

ParsedJson parse_json(std::string_view text, size_t max_depth) {
  return Parser(text, max_depth).run();
}

bool append_compact_json(const ordered_json& value, std::string& out) {
  return append_value(value, out);
}

bool append_compact_json(const json& value, std::string& out) { return append_value(value, out); }

}  // namespace quillory::ipc
