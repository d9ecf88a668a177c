/*
 * Walks JSON text one byte at a time and turns it into values, keeping a line and column so that a
 * message can name the place that failed. The reader of a whole value looks at the next character
 * and hands over to the string, number or literal reader, or opens a container and calls itself
 * for what is inside. Callers that want to see keys themselves drive the same steps: open a
 * container, then ask for the next key or element and read one value after each until the end is
 * reported. A stack of flags, one per open container, tells whether a comma is due and also
 * measures the depth.
 */
#include "ipc/record_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "ipc/json_escapes.h"
#include "platform/utf8.h"

namespace quillory::ipc {

namespace internal {
// The record reader calls this once the repeated key and its colon are consumed, so the position
// added to it is that of the colon; the second value is not read.
std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string refuse_value(JsonText& in, std::string_view expected) {
  // Taken before the value is read, because reading moves the cursor past it and the message must
  // name where the value starts.
  const TextPosition where = in.value_position();
  auto v = in.value();
  // Malformed text wins over a wrong type: the syntax message already carries its own position.
  if (!v) return std::move(v.error());
  return JsonText::at(where, invalid_type(*v, expected));
}
}  // namespace internal

std::string JsonText::at(TextPosition where, std::string_view message) {
  return fmt::format("{} at line {} column {}", message, where.line, where.column);
}

// The caller must have checked that the text has not ended. Columns count bytes consumed on the
// current line, so a two-byte UTF-8 character moves the column by two.
void JsonText::advance() {
  if (text_[pos_] == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  ++pos_;
}

void JsonText::skip_space() {
  while (!at_end()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    advance();
  }
}

// Nothing but white space is consumed, so asking twice gives the same answer. At the end of the
// text the empty answer differs from every character, so a test such as `peek() != '['` also holds
// there.
std::optional<char> JsonText::peek() {
  skip_space();
  if (at_end()) return std::nullopt;
  return text_[pos_];
}

TextPosition JsonText::value_position() {
  skip_space();
  if (at_end()) return position();
  // The column counts bytes already consumed, so the next one stands one further: in " 5" the
  // column is 1 after the space and the value is at column 2.
  return {line_, column_ + 1};
}

// Consuming first makes the column that of the offending character. When that character is a line
// feed, the position becomes column 0 of the next line; at the end of the text it stays where it
// was.
std::string JsonText::fail_here(std::string_view message) {
  if (!at_end()) advance();
  return at(message);
}

Read<void> JsonText::open() {
  advance();  // the bracket
  // The flags count every open container, including those a caller opened itself, so mixed use
  // shares one limit: with 127 open, the next bracket is refused. This also bounds the recursion
  // of value().
  if (first_.size() >= kMaxDepth) return std::unexpected(at("recursion limit exceeded"));
  first_.push_back(true);
  return {};
}

Read<std::optional<std::string>> JsonText::next_key() {
  skip_space();
  if (at_end()) return std::unexpected(at("EOF while parsing an object"));
  if (text_[pos_] == '}') {
    advance();
    // The closed container's flag goes, and the enclosing one's is on top again, already false, so
    // a comma is expected there next.
    first_.pop_back();
    return std::optional<std::string>();
  }
  // A comma is required only between members. `{,` therefore fails as a key that is no string,
  // while `{"a":1,}` reaches the trailing comma check and is reported at column 8, the closing
  // bracket.
  if (!first_.back()) {
    if (text_[pos_] != ',') return std::unexpected(fail_here("expected `,` or `}`"));
    advance();
    skip_space();
    if (at_end()) return std::unexpected(at("EOF while parsing an object"));
    if (text_[pos_] == '}') return std::unexpected(fail_here("trailing comma"));
  }
  first_.back() = false;
  if (text_[pos_] != '"') return std::unexpected(fail_here("key must be a string"));
  auto key = string();
  if (!key) return std::unexpected(std::move(key.error()));
  skip_space();
  if (at_end()) return std::unexpected(at("EOF while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(fail_here("expected `:`"));
  advance();
  return std::optional<std::string>(std::move(*key));
}

// Stops in front of the element without consuming it. The caller must read exactly one value
// before asking again, or the next call finds something other than a comma or bracket.
Read<bool> JsonText::next_element() {
  skip_space();
  if (at_end()) return std::unexpected(at("EOF while parsing a list"));
  if (text_[pos_] == ']') {
    advance();
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (text_[pos_] != ',') return std::unexpected(fail_here("expected `,` or `]`"));
    advance();
    skip_space();
    if (at_end()) return std::unexpected(at("EOF while parsing a list"));
    if (text_[pos_] == ']') return std::unexpected(fail_here("trailing comma"));
  }
  first_.back() = false;
  return true;
}

Read<void> JsonText::finish() {
  skip_space();
  if (!at_end()) return std::unexpected(fail_here("trailing characters"));
  return {};
}

Read<Json> JsonText::value() {
  skip_space();
  if (at_end()) return std::unexpected(at("EOF while parsing a value"));
  const char c = text_[pos_];
  if (c == '"') {
    auto s = string();
    if (!s) return std::unexpected(std::move(s.error()));
    return Json(std::move(*s));
  }
  if (c == '{') {
    // A failure anywhere below is passed up unchanged, since its message already has the position
    // of the innermost fault.
    if (auto r = open(); !r) return std::unexpected(std::move(r.error()));
    Json out = Json::object();
    while (true) {
      auto key = next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return out;
      auto member = value();
      if (!member) return member;
      // Assigning through the key replaces an earlier member of the same name, so the later value
      // wins.
      out[std::move(**key)] = std::move(*member);
    }
  }
  if (c == '[') {
    if (auto r = open(); !r) return std::unexpected(std::move(r.error()));
    Json out = Json::array();
    while (true) {
      auto more = next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return out;
      auto element = value();
      if (!element) return element;
      out.push_back(std::move(*element));
    }
  }
  if (c == '-' || (c >= '0' && c <= '9')) return number();
  if (c == 't' || c == 'f' || c == 'n') return literal();
  return std::unexpected(fail_here("expected value"));
}

Read<Json> JsonText::literal() {
  // The caller has seen `t`, `f` or `n`, so the first letter settles the word. Text after a
  // complete word is left alone: in `nullx` the `x` is refused by whatever reads next.
  const std::string_view word = text_[pos_] == 't' ? "true" : text_[pos_] == 'f' ? "false" : "null";
  for (const char expected : word) {
    if (at_end()) return std::unexpected(at("EOF while parsing a value"));
    if (text_[pos_] != expected) return std::unexpected(fail_here("expected ident"));
    advance();
  }
  if (word == "null") return Json(nullptr);
  return Json(word == "true");
}

// Checks the JSON grammar by hand before converting, then picks the narrowest fitting kind:
// unsigned, signed, or floating point.
Read<Json> JsonText::number() {
  const size_t start = pos_;
  auto digit_here = [&] { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  const bool negative = text_[pos_] == '-';
  if (negative) advance();
  if (!digit_here()) return std::unexpected(fail_here("invalid number"));
  // A leading zero must stand alone: `0` and `0.5` pass, `01` is refused at the `1`.
  if (text_[pos_] == '0') {
    advance();
    if (digit_here()) return std::unexpected(fail_here("invalid number"));
  } else {
    while (digit_here()) advance();
  }
  bool integer = true;
  if (!at_end() && text_[pos_] == '.') {
    integer = false;
    advance();
    if (!digit_here()) return std::unexpected(fail_here("invalid number"));
    while (digit_here()) advance();
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    advance();
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) advance();
    if (!digit_here()) return std::unexpected(fail_here("invalid number"));
    while (digit_here()) advance();
  }
  const std::string_view token = text_.substr(start, pos_ - start);
  if (integer) {
    const std::string_view digits = negative ? token.substr(1) : token;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      // Zero loses its sign here, so `-0` becomes the unsigned 0, whereas `-0.0` goes the
      // floating-point way.
      if (!negative || magnitude == 0) return Json(magnitude);
      constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
      if (magnitude < kMinMagnitude) return Json(-static_cast<int64_t>(magnitude));
      // The magnitude 2^63 does not fit in int64_t, so it cannot be cast and then negated like
      // smaller ones; its negative is exactly the minimum.
      if (magnitude == kMinMagnitude) return Json(std::numeric_limits<int64_t>::min());
    }
    // Too large for 64 bits: the value is kept as a floating-point number.
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
  // An integer such as 18446744073709551616 is accepted here as a double, but `1e400` exceeds the
  // range of a double and is refused.
  if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(d)) {
    return std::unexpected(at("number out of range"));
  }
  return Json(d);
}

// Reads exactly four digits of either case, the highest first: `00e9` gives 14 * 16 + 9 = 233.
Read<uint32_t> JsonText::hex4() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return std::unexpected(at("EOF while parsing a string"));
    const char c = text_[pos_];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::unexpected(fail_here("invalid escape"));
    }
    v = v * 16 + d;
    advance();
  }
  return v;
}

Read<std::string> JsonText::string() {
  advance();  // the opening quote
  std::string out;
  while (true) {
    // Copy the plain run in one piece; a string holds no line feed, so the column
    // moves by the run's length.
    size_t run = pos_;
    while (run < text_.size()) {
      // The cast matters: where char is signed, bytes of multi-byte UTF-8 characters would be
      // negative and be taken for control characters.
      const auto b = static_cast<unsigned char>(text_[run]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++run;
    }
    out.append(text_.substr(pos_, run - pos_));
    column_ += run - pos_;
    pos_ = run;
    if (at_end()) return std::unexpected(at("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      advance();
      return out;
    }
    if (c != '\\') {
      return std::unexpected(
          fail_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    advance();
    if (at_end()) return std::unexpected(at("EOF while parsing a string"));
    const char e = text_[pos_];
    // The escape letter is consumed before it is judged, so a bad one is reported at its own
    // column.
    advance();
    if (e != 'u') {
      const std::optional<char> byte = json_short_escape(e);
      if (!byte) return std::unexpected(at("invalid escape"));
      out += *byte;
      continue;
    }
    auto unit = hex4();
    if (!unit) return std::unexpected(std::move(unit.error()));
    char32_t cp = *unit;
    if (is_low_surrogate(cp)) {
      return std::unexpected(at("lone trailing surrogate in hex escape"));
    }
    if (is_high_surrogate(cp)) {
      // Near the end of the text this yields a shorter piece, which does not match, so no separate
      // end check is needed before the two steps below.
      if (text_.substr(pos_, 2) != "\\u") {
        return std::unexpected(at("lone leading surrogate in hex escape"));
      }
      advance();
      advance();
      auto low = hex4();
      if (!low) return std::unexpected(std::move(low.error()));
      if (!is_low_surrogate(*low)) {
        return std::unexpected(at("lone leading surrogate in hex escape"));
      }
      cp = join_surrogates(cp, *low);
    }
    platform::append_utf8(cp, out);
  }
}

}  // namespace quillory::ipc
