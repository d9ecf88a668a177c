#include "archive/plugin_rules.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "ipc/json_escapes.h"
#include "platform/app_folders.h"
#include "platform/utf8.h"

namespace quillory::archive {
namespace {

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A decimal number of ASCII digits only, fitting 32 bits.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Unicode white space as UTF-8 sequences, beyond the ASCII ones.
bool is_unicode_space_at(std::string_view s, size_t i, size_t& len) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
    len = 1;
    return true;
  }
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view sp : kSpaces) {
    if (s.substr(i, sp.size()) == sp) {
      len = sp.size();
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  size_t len = 0;
  while (!s.empty() && is_unicode_space_at(s, 0, len)) s.remove_prefix(len);
  // Trailing: scan from the front, remembering where the last non-space run ended.
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    if (is_unicode_space_at(s, i, len)) {
      i += len;
    } else {
      ++i;
      end = i;
    }
  }
  return s.substr(0, end);
}

namespace {

// A JSON reader for one record, with the messages and positions users see.
class ManifestReader {
 public:
  explicit ManifestReader(std::string_view text) : text_(text) {}

  std::expected<PluginManifest, std::string> read() {
    auto r = read_top();
    if (!r) return std::unexpected(std::move(r.error()));
    skip_ws();
    if (pos_ < text_.size()) {
      advance();
      return std::unexpected(at("trailing characters"));
    }
    return r;
  }

 private:
  static constexpr size_t kFields = 6;
  static constexpr std::array<std::string_view, kFields> kKeys = {
      "id", "name", "version", "minAppVersion", "_description", "_author"};
  static constexpr size_t kRequired = 3;
  static constexpr int kMaxDepth = 128;

  struct Value {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    std::string text;  // string content, number text or "true"/"false"
  };

  std::string at(std::string_view message) const {
    return fmt::format("{} at line {} column {}", message, line_, column_);
  }
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }
  void skip_ws() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      advance();
    }
  }
  bool eof() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  std::string describe(const Value& v) const {
    switch (v.kind) {
      case Value::kNull:
        return "null";
      case Value::kBool:
        return fmt::format("boolean `{}`", v.text);
      case Value::kNumber:
        if (v.text.find_first_of(".eE") == std::string::npos) {
          return fmt::format("integer `{}`", v.text);
        }
        return fmt::format("floating point `{}`", std::strtod(v.text.c_str(), nullptr));
      case Value::kString:
        return fmt::format("string \"{}\"", v.text);
      case Value::kArray:
        return "sequence";
      case Value::kObject:
        return "map";
    }
    return "value";
  }

  std::expected<PluginManifest, std::string> read_top() {
    skip_ws();
    if (eof()) return std::unexpected(at("EOF while parsing a value"));
    if (peek() == '{') return read_object();
    if (peek() == '[') return read_array();
    auto v = read_value(0);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::unexpected(
        at(fmt::format("invalid type: {}, expected struct PluginManifest", describe(*v))));
  }

  // Stores `v` into field `i`; the three required fields take only strings.
  std::optional<std::string> assign(PluginManifest& m, size_t i, const Value& v) {
    std::optional<std::string> s;
    if (v.kind == Value::kString) {
      s = v.text;
    } else if (v.kind != Value::kNull || i < kRequired) {
      return at(fmt::format("invalid type: {}, expected a string", describe(v)));
    }
    switch (i) {
      case 0:
        m.id = s.value_or("");
        break;
      case 1:
        m.name = s.value_or("");
        break;
      case 2:
        m.version = s.value_or("");
        break;
      case 3:
        m.min_app_version = s;
        break;
      case 4:
        m.description = s;
        break;
      default:
        m.author = s;
        break;
    }
    return std::nullopt;
  }

  std::expected<PluginManifest, std::string> read_object() {
    advance();  // '{'
    PluginManifest m;
    std::array<bool, kFields> seen{};
    skip_ws();
    bool first = true;
    while (true) {
      if (eof()) return std::unexpected(at("EOF while parsing an object"));
      if (peek() == '}') {
        advance();
        break;
      }
      if (!first) {
        if (peek() != ',') {
          advance();
          return std::unexpected(at("expected `,` or `}`"));
        }
        advance();
        skip_ws();
      }
      first = false;
      if (eof()) return std::unexpected(at("EOF while parsing an object"));
      if (peek() != '"') {
        advance();
        return std::unexpected(at("key must be a string"));
      }
      auto key = read_string();
      if (!key) return std::unexpected(std::move(key.error()));
      skip_ws();
      if (eof()) return std::unexpected(at("EOF while parsing an object"));
      if (peek() != ':') {
        advance();
        return std::unexpected(at("expected `:`"));
      }
      advance();
      size_t field = 0;
      while (field < kFields && kKeys[field] != *key) ++field;
      if (field < kFields && seen[field]) {
        return std::unexpected(at(fmt::format("duplicate field `{}`", kKeys[field])));
      }
      auto v = read_value(1);
      if (!v) return std::unexpected(std::move(v.error()));
      if (field < kFields) {
        seen[field] = true;
        if (auto err = assign(m, field, *v)) return std::unexpected(std::move(*err));
      }
      skip_ws();
    }
    for (size_t i = 0; i < kRequired; ++i) {
      if (!seen[i]) return std::unexpected(at(fmt::format("missing field `{}`", kKeys[i])));
    }
    return m;
  }

  std::expected<PluginManifest, std::string> read_array() {
    advance();  // '['
    PluginManifest m;
    size_t count = 0;
    skip_ws();
    while (true) {
      if (eof()) return std::unexpected(at("EOF while parsing a list"));
      if (peek() == ']') {
        advance();
        break;
      }
      if (count > 0) {
        if (peek() != ',') {
          advance();
          return std::unexpected(at("expected `,` or `]`"));
        }
        advance();
      }
      auto v = read_value(1);
      if (!v) return std::unexpected(std::move(v.error()));
      ++count;
      if (count > kFields) {
        return std::unexpected(
            at(fmt::format("invalid length {}, expected fewer elements in array", count)));
      }
      if (auto err = assign(m, count - 1, *v)) return std::unexpected(std::move(*err));
      skip_ws();
    }
    if (count < kRequired) {
      return std::unexpected(at(
          fmt::format("invalid length {}, expected struct PluginManifest with 6 elements", count)));
    }
    return m;
  }

  std::expected<Value, std::string> read_value(int depth) {
    if (depth > kMaxDepth) return std::unexpected(at("recursion limit exceeded"));
    skip_ws();
    if (eof()) return std::unexpected(at("EOF while parsing a value"));
    const char c = peek();
    if (c == '"') {
      auto s = read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return Value{Value::kString, std::move(*s)};
    }
    if (c == '{' || c == '[') return skip_container(depth);
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    for (std::string_view word : {"true", "false", "null"}) {
      if (c == word[0]) {
        for (char expected : word) {
          if (eof()) return std::unexpected(at("EOF while parsing a value"));
          if (peek() != expected) {
            advance();
            return std::unexpected(at("expected ident"));
          }
          advance();
        }
        return word == "null" ? Value{} : Value{Value::kBool, std::string(word)};
      }
    }
    advance();
    return std::unexpected(at("expected value"));
  }

  // Reads a nested array or object only to check that it is well-formed.
  std::expected<Value, std::string> skip_container(int depth) {
    const char close = peek() == '{' ? '}' : ']';
    const Value::Kind kind = close == '}' ? Value::kObject : Value::kArray;
    advance();
    skip_ws();
    bool first = true;
    while (true) {
      if (eof())
        return std::unexpected(
            at(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list"));
      if (peek() == close) {
        advance();
        return Value{kind, {}};
      }
      if (!first) {
        if (peek() != ',') {
          advance();
          return std::unexpected(at(fmt::format("expected `,` or `{}`", close)));
        }
        advance();
        skip_ws();
      }
      first = false;
      if (kind == Value::kObject) {
        if (eof() || peek() != '"') {
          if (!eof()) advance();
          return std::unexpected(at("key must be a string"));
        }
        auto key = read_string();
        if (!key) return std::unexpected(std::move(key.error()));
        skip_ws();
        if (eof() || peek() != ':') {
          if (!eof()) advance();
          return std::unexpected(at("expected `:`"));
        }
        advance();
      }
      auto v = read_value(depth + 1);
      if (!v) return std::unexpected(std::move(v.error()));
      skip_ws();
    }
  }

  std::expected<Value, std::string> read_number() {
    const size_t start = pos_;
    auto digits = [&] {
      size_t n = 0;
      while (!eof() && peek() >= '0' && peek() <= '9') {
        advance();
        ++n;
      }
      return n;
    };
    if (peek() == '-') advance();
    if (eof()) return std::unexpected(at("EOF while parsing a value"));
    if (peek() == '0') {
      advance();
    } else if (digits() == 0) {
      advance();
      return std::unexpected(at("invalid number"));
    }
    if (!eof() && peek() == '.') {
      advance();
      if (digits() == 0) return std::unexpected(at("invalid number"));
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (digits() == 0) return std::unexpected(at("invalid number"));
    }
    return Value{Value::kNumber, std::string(text_.substr(start, pos_ - start))};
  }

  std::expected<uint32_t, std::string> read_hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return std::unexpected(at("EOF while parsing a string"));
      const char c = peek();
      advance();
      const int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
      if (d < 0) return std::unexpected(at("invalid escape"));
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
  }

  // REQUIRES: peek() == '"'.
  std::expected<std::string, std::string> read_string() {
    advance();
    std::string out;
    while (true) {
      if (eof()) return std::unexpected(at("EOF while parsing a string"));
      const char c = peek();
      advance();
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) {
        return std::unexpected(
            at("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (eof()) return std::unexpected(at("EOF while parsing a string"));
      const char e = peek();
      advance();
      if (e != 'u') {
        const std::optional<char> byte = ipc::json_short_escape(e);
        if (!byte) return std::unexpected(at("invalid escape"));
        out += *byte;
        continue;
      }
      auto hi = read_hex4();
      if (!hi) return std::unexpected(std::move(hi.error()));
      uint32_t cp = *hi;
      if (ipc::is_low_surrogate(cp)) {
        return std::unexpected(at("lone leading surrogate in hex escape"));
      }
      if (ipc::is_high_surrogate(cp)) {
        if (text_.substr(pos_, 2) != "\\u") {
          return std::unexpected(at("unexpected end of hex escape"));
        }
        advance();
        advance();
        auto lo = read_hex4();
        if (!lo) return std::unexpected(std::move(lo.error()));
        if (!ipc::is_low_surrogate(*lo)) {
          return std::unexpected(at("lone leading surrogate in hex escape"));
        }
        cp = ipc::join_surrogates(cp, *lo);
      }
      platform::append_utf8(cp, out);
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t column_ = 0;
};

}  // namespace

bool is_valid_plugin_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  if (id[0] == '_' || id[0] == '-') return false;
  for (char c : id) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

std::expected<void, std::string> refuse_reserved_plugin_id(std::string_view id) {
  if (id == platform::kLocalPublisherId) {
    return std::unexpected(
        fmt::format("plugin id '{}' is reserved for the local HTML publisher's settings", id));
  }
  return {};
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  out += name;
  return out;
}

std::string plugins_root(std::string_view vault_path) {
  return join_path(join_path(vault_path, ".quillory"), "plugins");
}

bool is_existing_dir(platform::Fs& fs, std::string_view path) {
  auto st = fs.stat(path);
  return st && st->type == platform::FileType::kDirectory;
}

std::expected<std::string, std::string> plugin_dir(platform::Fs& fs, std::string_view vault_path,
                                                   std::string_view id) {
  if (!is_valid_plugin_id(id)) return std::unexpected(fmt::format("invalid plugin id '{}'", id));
  if (!is_existing_dir(fs, vault_path)) {
    return std::unexpected(fmt::format("vault path is not a directory: {}", vault_path));
  }
  return join_path(plugins_root(vault_path), id);
}

std::expected<void, std::string> remove_tree(platform::Fs& fs, std::string_view path) {
  if (!fs.stat(path)) return {};
  auto st = fs.lstat(path);
  if (!st) return std::unexpected(st.error().message());
  if (st->type != platform::FileType::kDirectory && st->type != platform::FileType::kSymlink) {
    return std::unexpected(platform::errno_text(ENOTDIR));
  }
  if (auto r = fs.remove_all(path); !r) return std::unexpected(r.error().message());
  return {};
}

std::expected<void, std::string> clear_plugin_dir(platform::Fs& fs, std::string_view path) {
  if (auto r = remove_tree(fs, path); !r) {
    return std::unexpected("failed to clear existing plugin dir: " + r.error());
  }
  return {};
}

std::optional<PluginVersion> parse_plugin_version(std::string_view text) {
  text = text.substr(0, text.find_first_of("+-"));
  text = trim_space(text);
  if (text.empty()) return std::nullopt;
  std::array<std::string_view, 3> parts{};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    parts[i] = text.substr(0, dot);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  const auto major = parse_u32(parts[0]);
  if (!major) return std::nullopt;
  return PluginVersion{*major, parse_u32(parts[1]).value_or(0), parse_u32(parts[2]).value_or(0)};
}

std::expected<PluginManifest, std::string> read_plugin_manifest_json(std::string_view text) {
  return ManifestReader(text).read();
}

}  // namespace quillory::archive
