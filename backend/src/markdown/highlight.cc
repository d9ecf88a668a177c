/*
 * Turns a piece of source code into an HTML pre/code block with inline colours. A language name is
 * looked up to find a grammar scope, the compiled grammar's tokenizer splits the code line by line
 * into texts with a scope stack, and each stack is ranked against the theme's selectors to get a
 * style. Neighbouring texts of equal style share one span. The grammar registry, the language
 * table and the parsed selectors are built on first use and kept for later calls; when no grammar
 * can be used, the code is written in one span of the default colour.
 */
#include "markdown/highlight.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "markdown/grammar_data.h"
#include "markdown/text_util.h"
#include "markdown/textmate.h"

namespace quillory::markdown {

namespace {

// The base16 "ocean" palette.
constexpr std::string_view kBase00 = "2b303b";
constexpr std::string_view kBase02 = "4f5b66";
constexpr std::string_view kBase03 = "65737e";
constexpr std::string_view kBase05 = "c0c5ce";
constexpr std::string_view kBase07 = "eff1f5";
constexpr std::string_view kBase08 = "bf616a";
constexpr std::string_view kBase09 = "d08770";
constexpr std::string_view kBase0A = "ebcb8b";
constexpr std::string_view kBase0B = "a3be8c";
constexpr std::string_view kBase0C = "96b5b4";
constexpr std::string_view kBase0D = "8fa1b3";
constexpr std::string_view kBase0E = "b48ead";
constexpr std::string_view kBase0F = "ab7967";

constexpr std::string_view kBackground = kBase00;
constexpr std::string_view kForeground = kBase05;

// Equality decides whether a new token can continue the open span, so every member that changes
// the written CSS has to take part in it. The views point at the palette constants.
struct Style {
  std::string_view foreground = kForeground;
  std::string_view background;  // empty: the block's own
  bool bold = false;
  bool italic = false;
  bool operator==(const Style&) const = default;
};

Style fg(std::string_view color) {
  Style s;
  s.foreground = color;
  return s;
}
Style fg_on(std::string_view color, std::string_view background) {
  Style s = fg(color);
  s.background = background;
  return s;
}
Style bold(std::string_view color) {
  Style s = fg(color);
  s.bold = true;
  return s;
}
Style italic(std::string_view color) {
  Style s = fg(color);
  s.italic = true;
  return s;
}

struct ThemeRule {
  std::string_view selectors;  // comma-separated; each a space-separated scope path
  Style style;
};

// The scope rules of the classic "base16-ocean.dark" TextMate theme.
const std::vector<ThemeRule>& theme_rules() {
  // The order counts: when two selectors tie on depth, length and path, the later one wins. The
  // selectors keep views into these texts, which stay valid because they are string literals.
  static const std::vector<ThemeRule> rules = {
      {"variable.parameter.function", fg(kBase05)},
      {"comment, punctuation.definition.comment", fg(kBase03)},
      {"punctuation.definition.string, punctuation.definition.variable, "
       "punctuation.definition.parameters, punctuation.definition.array",
       fg(kBase05)},
      {"keyword.operator", fg(kBase05)},
      {"keyword", fg(kBase0E)},
      {"variable", fg(kBase08)},
      {"entity.name.function, meta.require, support.function.any-method", fg(kBase0D)},
      {"support.class, entity.name.class, entity.name.type.class", fg(kBase0A)},
      {"meta.class", fg(kBase07)},
      {"keyword.other.special-method", fg(kBase0D)},
      {"storage", fg(kBase0E)},
      {"support.function", fg(kBase0C)},
      {"string, constant.other.symbol, entity.other.inherited-class", fg(kBase0B)},
      {"constant.numeric", fg(kBase09)},
      {"constant", fg(kBase09)},
      {"entity.name.tag", fg(kBase08)},
      {"entity.other.attribute-name", fg(kBase09)},
      {"entity.other.attribute-name.id, punctuation.definition.entity", fg(kBase0D)},
      {"meta.selector", fg(kBase0E)},
      {"markup.heading punctuation.definition.heading, entity.name.section", fg(kBase0D)},
      {"keyword.other.unit", fg(kBase09)},
      {"markup.bold, punctuation.definition.bold", bold(kBase0A)},
      {"markup.italic, punctuation.definition.italic", italic(kBase0E)},
      {"markup.raw.inline", fg(kBase0B)},
      {"string.other.link", fg(kBase08)},
      {"meta.link", fg(kBase09)},
      {"markup.list", fg(kBase08)},
      {"markup.quote", fg(kBase09)},
      {"meta.separator", fg_on(kBase05, kBase02)},
      {"markup.inserted", fg(kBase0B)},
      {"markup.deleted", fg(kBase08)},
      {"markup.changed", fg(kBase0E)},
      {"constant.other.color", fg(kBase0C)},
      {"string.regexp", fg(kBase0C)},
      {"constant.character.escape", fg(kBase0C)},
      {"punctuation.section.embedded, variable.interpolation", fg(kBase0F)},
      {"invalid.illegal", fg_on(kBase07, kBase08)},
      {"invalid.broken", fg_on(kBase00, kBase09)},
      {"invalid.deprecated", fg_on(kBase07, kBase0F)},
      {"invalid.unimplemented", fg_on(kBase07, kBase03)},
  };
  return rules;
}

// A prefix match that ends at a dot boundary: "string" matches "string" and "string.quoted", but
// not "strings". The index after the prefix is in range because a scope of equal size is accepted
// first.
bool scope_matches(std::string_view selector, std::string_view scope) {
  return scope.starts_with(selector) &&
         (scope.size() == selector.size() || scope[selector.size()] == '.');
}

// Parts are trimmed of spaces and empty ones dropped, so repeated separators do no harm. The parts
// are views into `s`, whose text must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(sep, pos);
    if (end == std::string_view::npos) end = s.size();
    std::string_view part = s.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.push_back(part);
    pos = end + 1;
  }
  return out;
}

// A selector path ("markup.heading punctuation.definition.heading") and its style.
struct Selector {
  std::vector<std::string_view> path;
  // Position in the flattened list over all rules, not the index of the rule; it is unique, so two
  // ranks are never equal.
  size_t order;
  Style style;
};

const std::vector<Selector>& selectors() {
  static const std::vector<Selector> all = [] {
    std::vector<Selector> out;
    for (const ThemeRule& rule : theme_rules()) {
      for (std::string_view selector : split(rule.selectors, ',')) {
        out.push_back({split(selector, ' '), out.size(), rule.style});
      }
    }
    return out;
  }();
  return all;
}

// TextMate's ranking: the selector whose last part matches the deepest scope wins,
// then the one whose matched part is longer, then the longer path, then the later.
Style style_for(std::span<const std::string> scopes) {
  // Stays the default style when no selector matches.
  Style best;
  std::optional<std::tuple<size_t, size_t, size_t, size_t>> best_rank;
  for (const Selector& selector : selectors()) {
    // Exclusive upper bound of the scopes still open to matching; it only shrinks, so the path's
    // parts must match in nesting order.
    size_t depth = scopes.size();
    size_t deepest = 0;
    bool matched = true;
    // Parts are matched from last to first, each taking the innermost scope left, and scopes in
    // between may be skipped. For "markup.heading punctuation.definition.heading" on a stack of
    // three whose last two scopes fit, the last part takes index 2 and the first index 1.
    for (size_t k = selector.path.size(); k-- > 0;) {
      bool found = false;
      while (depth > 0) {
        --depth;
        if (scope_matches(selector.path[k], scopes[depth])) {
          found = true;
          break;
        }
      }
      if (!found) {
        matched = false;
        break;
      }
      // Only the last part sets the depth that ranks; one-based, so index 2 gives 3.
      if (k + 1 == selector.path.size()) deepest = depth + 1;
    }
    if (!matched) continue;
    // Compared left to right. On a scope "constant.numeric.x" the selector "constant.numeric" (16
    // characters) beats "constant" (8) at equal depth, although "constant" stands later in the
    // theme.
    const auto rank =
        std::make_tuple(deepest, selector.path.back().size(), selector.path.size(), selector.order);
    if (!best_rank || rank > *best_rank) {
      best_rank = rank;
      best = selector.style;
    }
  }
  return best;
}

// Writes the opening tag only; the caller must write the matching end tag.
void open_span(std::string& out, const Style& style) {
  out += "<span style=\"color:#";
  out += style.foreground;
  out += ';';
  if (!style.background.empty()) {
    out += "background-color:#";
    out += style.background;
    out += ';';
  }
  if (style.bold) out += "font-weight:bold;";
  if (style.italic) out += "font-style:italic;";
  out += "\">";
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Highlighter {
 public:
  Highlighter()
      : registry_([](std::string_view scope) -> std::string_view {
          // Gives the registry the JSON text for a scope name, or an empty view when no embedded
          // grammar has it.
          for (const EmbeddedGrammar& g : embedded_grammars()) {
            if (g.scope_name == scope) return g.json;
          }
          return {};
        }) {
    for (const EmbeddedGrammar& g : embedded_grammars()) {
      for (std::string_view name : split(g.names, ' ')) {
        // emplace keeps an existing entry, so a name claimed by two grammars stays with the first.
        // Keys are lowered here and in scope_for, which makes look-ups ignore case.
        languages_.emplace(lower(name), g.scope_name);
      }
    }
  }

  std::optional<std::string_view> scope_for(std::string_view language) const {
    auto it = languages_.find(lower(language));
    if (it == languages_.end()) return std::nullopt;
    return it->second;
  }

  // Appends the coloured spans of `code`; false when no grammar serves `language`.
  bool highlight(std::string_view language, std::string_view code, std::string& out) {
    // Both failure exits come before anything is appended, so the caller can still write its plain
    // form to the same `out`.
    const auto scope = scope_for(language);
    if (!scope) return false;
    const tm::Rule* root = registry_.compile(*scope);
    if (root == nullptr) return false;
    tm::Tokenizer tokenizer(root, std::string(*scope));
    // Ranking walks every selector, so the result is kept per scope stack for the length of this
    // call.
    std::unordered_map<std::string, Style> styles;
    std::string key;
    Style open;
    bool span_open = false;
    auto on_token = [&](std::string_view text, std::span<const std::string> scopes) {
      key.clear();
      for (const std::string& s : scopes) {
        key += s;
        key.push_back(' ');
      }
      auto it = styles.find(key);
      if (it == styles.end()) it = styles.emplace(key, style_for(scopes)).first;
      // The first token always opens a span, even one of default style.
      if (!span_open || !(it->second == open)) {
        if (span_open) out += "</span>";
        open = it->second;
        open_span(out, open);
        span_open = true;
      }
      append_html_escaped(out, text);
    };
    size_t pos = 0;
    while (pos < code.size()) {
      size_t end = code.find('\n', pos);
      // The line feed stays part of its line: "a\nb" is fed as "a\n" and "b".
      end = end == std::string_view::npos ? code.size() : end + 1;
      tokenizer.line(code.substr(pos, end - pos), on_token);
      pos = end;
    }
    if (span_open) out += "</span>";
    return true;
  }

 private:
  tm::GrammarRegistry registry_;
  std::unordered_map<std::string, std::string_view> languages_;
};

Highlighter& highlighter() {
  static Highlighter instance;
  return instance;
}

}  // namespace

// True means the name is known; highlight can still answer false if the grammar does not compile.
bool has_grammar_for(std::string_view language) {
  return highlighter().scope_for(language).has_value();
}

std::string highlight_code_block(std::string_view language, std::string_view code) {
  std::string out;
  out.reserve(code.size() * 2 + 128);
  out += "<pre style=\"background-color:#";
  out += kBackground;
  out += ";\"><code";
  if (!language.empty()) {
    out += " class=\"language-";
    append_html_escaped(out, language);
    out += "\"";
  }
  out += ">";
  // Empty code gets no span at all.
  if (!code.empty() && !highlighter().highlight(language, code, out)) {
    open_span(out, Style{});
    append_html_escaped(out, code);
    out += "</span>";
  }
  out += "</code></pre>\n";
  return out;
}

}  // namespace quillory::markdown
