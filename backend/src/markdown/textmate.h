// A TextMate grammar engine over Oniguruma: grammars compiled from their JSON
// documents, and a tokenizer that splits lines into runs of text with scope stacks.
//
// Supported: match rules, begin/end and begin/while rules (end patterns with
// back-references to the begin match), captures of every kind by name, contentName,
// applyEndPatternLast, nested repositories and the include forms "#name", "$self",
// "$base", "scope" and "scope#name", and captures whose text is tokenized again by
// patterns of their own. Injections are not applied.
//
// Thread rule: a `GrammarRegistry` is safe to share; `compile` takes its lock, and a
// compiled grammar never changes afterwards. A `Tokenizer` belongs to one thread.
#pragma once

#include <oniguruma.h>

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillory::markdown::tm {

class Regex {
 public:
  // nullptr when Oniguruma refuses the pattern.
  static std::unique_ptr<Regex> compile(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Searches `line` from `start`; on a match fills `region` and answers true.
  // `at_anchor`: whether \G may match at `start` (it matches only where the rule
  // that opened the current frame ended, as TextMate defines it).
  bool search(std::string_view line, size_t start, OnigRegion* region, bool at_anchor) const;
  // \G makes a result depend on where the search starts, so such results are not
  // reused for later positions.
  bool anchored_at_start() const { return without_g_ != nullptr; }

 private:
  Regex(OnigRegex re, OnigRegex without_g) : re_(re), without_g_(without_g) {}
  OnigRegex re_;
  OnigRegex without_g_;  // the pattern with \G unable to match; null without \G
};

struct Rule;

// A capture group's scope names ("" for none) and, when it has patterns of its own,
// the group rule that tokenizes its text.
struct Capture {
  std::string name;
  const Rule* rule = nullptr;
};
using Captures = std::vector<Capture>;

struct Rule {
  enum class Kind { kMatch, kBeginEnd, kBeginWhile, kGroup };
  Kind kind = Kind::kGroup;
  std::string name;
  std::string content_name;
  std::unique_ptr<Regex> match;  // "match" or "begin"
  std::string end_source;        // "end" or "while"
  std::unique_ptr<Regex> end;    // compiled up front when it has no back-references
  bool end_has_backrefs = false;
  bool apply_end_pattern_last = false;
  // By capture index.
  Captures captures;                    // match rules
  Captures begin_captures;              // begin rules
  Captures end_captures;                // end or while
  std::vector<const Rule*> patterns;    // as written, includes resolved
  std::vector<const Rule*> candidates;  // match and begin rules reachable, in order
};

class GrammarRegistry {
 public:
  // `sources(scope)` answers the JSON text of the grammar with that scope name, or
  // an empty view when it is unknown.
  explicit GrammarRegistry(std::function<std::string_view(std::string_view)> sources);

  // The root rule of the grammar `scope`, compiled on first use with every grammar
  // it includes; nullptr when the grammar is unknown or does not parse.
  const Rule* compile(std::string_view scope);

 private:
  struct Grammar {
    nlohmann::json doc;
    Rule* root = nullptr;
  };
  Grammar* grammar(std::string_view scope);
  Rule* compile_rule(const nlohmann::json& j, Grammar& g,
                     std::vector<const nlohmann::json*> repositories);
  const Rule* resolve_include(const std::string& ref, Grammar& g,
                              const std::vector<const nlohmann::json*>& repositories);
  void collect_candidates(Rule* rule);
  Captures captures(const nlohmann::json& j, const char* key, Grammar& g,
                    const std::vector<const nlohmann::json*>& repositories);

  std::function<std::string_view(std::string_view)> sources_;
  std::mutex mutex_;
  // Guarded by mutex_. Rules and grammars only ever grow; pointers stay valid.
  std::unordered_map<std::string, std::unique_ptr<Grammar>> grammars_;
  std::unordered_map<const nlohmann::json*, Rule*> compiled_;
  std::deque<Rule> rules_;
  std::vector<Rule*> pending_;  // compiled rules whose candidates are not yet known
};

class Tokenizer {
 public:
  // `root` is the grammar's root rule; `scope` its scope name.
  Tokenizer(const Rule* root, std::string scope);
  // A tokenizer for the text of one capture: `scopes` are those around it.
  Tokenizer(const Rule* root, std::vector<std::string> scopes, size_t nesting);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Splits one line, its line feed included, into tokens; `on_token(text, scopes)`
  // receives them in order. State carries over to the next line.
  using TokenSink = std::function<void(std::string_view, std::span<const std::string>)>;
  void line(std::string_view text, const TokenSink& on_token);

  // Tokenizes `text` from `pos` to its end within the current line; the stack it
  // leaves is not carried anywhere.
  void run(std::string_view text, size_t pos, const TokenSink& on_token);

 private:
  struct Frame {
    const Rule* rule;
    const Regex* end;              // nullptr for the root
    std::unique_ptr<Regex> owned;  // an end pattern filled with back-references
    size_t outer_depth;            // scopes below this frame's name
    size_t name_depth;             // with its name
    size_t inner_depth;            // with its content name too
    size_t pushed_line;            // where the opening match ended: \G matches there
    size_t pushed_at;
    size_t entered_line = 0;  // where the search that found the opening match began
    size_t entered_at = 0;
  };
  struct Found {
    size_t searched_from;
    size_t start;  // npos: no match from searched_from on
  };
  size_t search(const Regex* re, std::string_view line, size_t pos);
  bool at_anchor(size_t pos) const;
  // Pushes the space-separated scope names; "$1" and the like take the text of that
  // capture of the last match in `line`.
  void push_scopes(std::string_view names, std::string_view line = {});
  void emit(std::string_view line, size_t begin, size_t end, const TokenSink& on_token);
  // Emits [start, end) of a match, capture scopes nested as the region gives them.
  void emit_match(std::string_view line, size_t start, size_t end, const Captures& captures,
                  const TokenSink& on_token);
  std::unique_ptr<Regex> end_with_backrefs(const Rule& rule, std::string_view line);
  // Pops begin/while frames whose while pattern no longer matches at the line start.
  size_t continue_while_frames(std::string_view line, const TokenSink& on_token);

  std::vector<Frame> stack_;
  std::vector<std::string> scopes_;
  std::unordered_map<const Regex*, Found> cache_;  // per line
  OnigRegion* region_;
  size_t line_number_ = 0;
  size_t nesting_ = 0;  // capture tokenizers inside captures; bounded
};

}  // namespace quillory::markdown::tm
