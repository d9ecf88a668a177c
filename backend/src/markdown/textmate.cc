/*
 * Turns JSON grammars into a graph of rules with Oniguruma patterns, then splits lines of code
 * into tokens that carry a list of scopes. The registry compiles rules under a lock and flattens
 * nested groups into candidate lists before it hands out a root. A tokenizer keeps a stack of open
 * rules from line to line, so lines must arrive in order; at each step it takes the earliest match
 * among the top rule's end and candidates, then opens or closes rules. Scope names, capture tokens
 * and back-references all read the latest match from one shared region.
 */
#include "markdown/textmate.h"

#include <algorithm>
#include <cctype>

namespace quillory::markdown::tm {

namespace {

using nlohmann::json;

// Catastrophic backtracking in a grammar's pattern must not stall a conversion.
constexpr unsigned long kRetryLimit = 200000;
// Captures tokenized by their own patterns inside such captures, at most.
constexpr size_t kMaxCaptureNesting = 3;
// Lines longer than this keep the scopes they start with instead of being split.
constexpr size_t kMaxTokenizedLine = 4096;
// Bound on the tokens of one line, against patterns that advance by nothing.
constexpr size_t kMaxStepsPerLine = 4096;

// The static initializer runs once even when several threads arrive together. The library has to
// be set up before the first pattern is compiled, which is why Regex::compile calls this first.
void ensure_onig() {
  static const bool ready = [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
    onig_set_retry_limit_in_match(kRetryLimit);
    onig_set_retry_limit_in_search(kRetryLimit);
    return true;
  }();
  (void)ready;
}

// A missing key and a value of another type both give an empty string, so a malformed grammar does
// not raise a JSON type error here.
std::string string_member(const json& j, const char* key) {
  auto it = j.find(key);
  return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Escapes are skipped in pairs, so `\\1`, an escaped backslash followed by a digit, does not count
// as a back-reference, while `\1` does.
bool has_backrefs(std::string_view pattern) {
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    if (pattern[i + 1] >= '0' && pattern[i + 1] <= '9') return true;
    ++i;  // an escaped character
  }
  return false;
}

// The pattern with every \G replaced by a group that never matches; empty when it
// has no \G.
std::string without_g_anchor(std::string_view pattern) {
  std::string out;
  bool found = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      // Other escapes are copied as a pair below, so the G in `\\G` stays a plain letter. `\G\s+`
      // becomes `(?!)\s+`, which cannot match, while in `\Ga|b` the second branch still can.
      if (pattern[i + 1] == 'G') {
        out += "(?!)";
        found = true;
      } else {
        out.push_back(pattern[i]);
        out.push_back(pattern[i + 1]);
      }
      ++i;
      continue;
    }
    out.push_back(pattern[i]);
  }
  return found ? out : std::string();
}

OnigRegex onig_compile(std::string_view pattern) {
  OnigRegex re = nullptr;
  OnigErrorInfo info;
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  // Grammars address captures by number. Without ONIG_OPTION_CAPTURE_GROUP, a pattern that also
  // has named groups would stop capturing its plain ones.
  const int rc = onig_new(&re, begin, begin + pattern.size(), ONIG_OPTION_CAPTURE_GROUP,
                          ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
  return rc == ONIG_NORMAL ? re : nullptr;
}

// Works from the lead byte alone: 0xE2 shifted right by 4 is 14, so the length is 3. A stray byte
// counts as 1, and a sequence cut off by the end of `s` is shortened to what is left.
size_t utf8_length_at(std::string_view s, size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  return std::min(len, s.size() - pos);
}

}  // namespace

// A pattern with \G is compiled twice, as written and with \G disabled, so that search() can pick
// one for each position. If either form fails, the result is null and nothing stays allocated;
// otherwise the Regex owns both.
std::unique_ptr<Regex> Regex::compile(std::string_view pattern) {
  ensure_onig();
  OnigRegex re = onig_compile(pattern);
  if (re == nullptr) return nullptr;
  const std::string no_g = without_g_anchor(pattern);
  OnigRegex without_g = nullptr;
  if (!no_g.empty()) {
    without_g = onig_compile(no_g);
    if (without_g == nullptr) {
      onig_free(re);
      return nullptr;
    }
  }
  return std::unique_ptr<Regex>(new Regex(re, without_g));
}

Regex::~Regex() {
  onig_free(re_);
  if (without_g_ != nullptr) onig_free(without_g_);
}

bool Regex::search(std::string_view line, size_t start, OnigRegion* region, bool at_anchor) const {
  const auto* str = reinterpret_cast<const OnigUChar*>(line.data());
  const auto* end = str + line.size();
  OnigRegex re = (without_g_ != nullptr && !at_anchor) ? without_g_ : re_;
  // The search starts at `start`, but the string still begins at the line's first byte, so
  // look-behind and `^` see the text before it. Failures such as an exceeded retry limit are
  // negative like a mismatch, and count as no match.
  return onig_search(re, str, end, str + start, end, region, ONIG_OPTION_NONE) >= 0;
}

GrammarRegistry::GrammarRegistry(std::function<std::string_view(std::string_view)> sources)
    : sources_(std::move(sources)) {}

// Finds or loads the grammar for a scope; the caller must hold mutex_. A scope with no source, or
// with text that does not parse, is stored too, so later requests neither ask for it nor parse it
// again.
GrammarRegistry::Grammar* GrammarRegistry::grammar(std::string_view scope) {
  auto it = grammars_.find(std::string(scope));
  if (it != grammars_.end()) return it->second.get();
  auto g = std::make_unique<Grammar>();
  const std::string_view text = sources_(scope);
  if (!text.empty()) {
    g->doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (g->doc.is_discarded()) g->doc = json();
  }
  Grammar* raw = g.get();
  // Stored before its rules are compiled, so that grammars including each other find this entry
  // instead of loading it again without end. The rules are keyed by the address of their JSON
  // node, which stays put because the Grammar lives on the heap.
  grammars_.emplace(std::string(scope), std::move(g));
  if (raw->doc.is_object()) raw->root = compile_rule(raw->doc, *raw, {});
  return raw;
}

const Rule* GrammarRegistry::compile(std::string_view scope) {
  std::lock_guard lock(mutex_);
  Grammar* g = grammar(scope);
  // Candidates can be collected only now, when the pattern lists of all rules reached by the
  // compilation are filled. Included grammars add their rules to pending_ too; rules finished by
  // an earlier call are not in it and stay unchanged.
  for (Rule* rule : pending_) collect_candidates(rule);
  pending_.clear();
  return g->root;
}

// Compiles a JSON node and what it refers to. `repositories` runs from the outermost to the
// innermost and is taken by value, so a repository added here is visible to this node's
// descendants but not to its siblings.
Rule* GrammarRegistry::compile_rule(const json& j, Grammar& g,
                                    std::vector<const json*> repositories) {
  if (auto it = compiled_.find(&j); it != compiled_.end()) return it->second;
  Rule& rule = rules_.emplace_back();
  // Registered before its members are read: a rule that includes itself, directly or through
  // others, gets this same object back and the recursion ends. `rule` is held while nested calls
  // add to rules_, so that container must not move its elements.
  compiled_.emplace(&j, &rule);
  pending_.push_back(&rule);
  if (!j.is_object()) return &rule;
  if (auto repo = j.find("repository"); repo != j.end() && repo->is_object()) {
    repositories.push_back(&*repo);
  }
  rule.name = string_member(j, "name");
  rule.content_name = string_member(j, "contentName");
  if (j.contains("match")) {
    rule.kind = Rule::Kind::kMatch;
    // An invalid pattern leaves `match` null; collect_candidates() then leaves the rule out, and
    // the rest of the grammar keeps working.
    rule.match = Regex::compile(string_member(j, "match"));
    rule.captures = captures(j, "captures", g, repositories);
  } else if (j.contains("begin") && (j.contains("end") || j.contains("while"))) {
    // When both keys are present, "end" takes precedence over "while".
    const bool is_while = !j.contains("end");
    rule.kind = is_while ? Rule::Kind::kBeginWhile : Rule::Kind::kBeginEnd;
    rule.match = Regex::compile(string_member(j, "begin"));
    rule.end_source = string_member(j, is_while ? "while" : "end");
    rule.end_has_backrefs = has_backrefs(rule.end_source);
    // An end with back-references depends on the text its begin matched, so it is built for each
    // opening by end_with_backrefs(), and `rule.end` stays null.
    if (!rule.end_has_backrefs) rule.end = Regex::compile(rule.end_source);
    rule.apply_end_pattern_last =
        j.value("applyEndPatternLast", 0) == 1 || j.value("applyEndPatternLast", false) == true;
    // "captures" is the shared fallback: it fills in for whichever side has no captures of its
    // own.
    const Captures both = captures(j, "captures", g, repositories);
    rule.begin_captures = captures(j, "beginCaptures", g, repositories);
    rule.end_captures = captures(j, is_while ? "whileCaptures" : "endCaptures", g, repositories);
    if (rule.begin_captures.empty()) rule.begin_captures = both;
    if (rule.end_captures.empty()) rule.end_captures = both;
  }
  // A rule made only of an include is a group holding that one rule.
  if (auto inc = j.find("include"); inc != j.end() && inc->is_string()) {
    if (const Rule* target = resolve_include(inc->get<std::string>(), g, repositories)) {
      rule.patterns.push_back(target);
    }
  }
  if (auto patterns = j.find("patterns"); patterns != j.end() && patterns->is_array()) {
    for (const json& p : *patterns) {
      if (!p.is_object()) continue;
      // A bare include links straight to its target, with no group in between. One with further
      // keys goes through compile_rule(), where the include becomes part of a new rule.
      if (auto inc = p.find("include"); inc != p.end() && inc->is_string() && p.size() == 1) {
        if (const Rule* target = resolve_include(inc->get<std::string>(), g, repositories)) {
          rule.patterns.push_back(target);
        }
        continue;
      }
      rule.patterns.push_back(compile_rule(p, g, repositories));
    }
  }
  return &rule;
}

// The result is indexed by group number, with empty entries for the gaps: keys "1" and "3" give
// four entries, of which 0 and 2 are empty.
Captures GrammarRegistry::captures(const json& j, const char* key, Grammar& g,
                                   const std::vector<const json*>& repositories) {
  Captures out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return out;
  for (const auto& [index, capture] : it->items()) {
    // At most three digits are accepted, which keeps std::stoul from throwing and bounds the
    // vector at 1000 entries.
    if (!capture.is_object() || index.empty() || index.size() > 3 ||
        index.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const size_t n = std::stoul(index);
    // Keys come in string order, "10" before "2", so the vector may only grow here; resizing it to
    // each n + 1 would cut off higher entries.
    if (out.size() <= n) out.resize(n + 1);
    out[n].name = string_member(capture, "name");
    if (capture.contains("patterns")) {
      // Compiled as a group: its patterns tokenize the captured text.
      out[n].rule = compile_rule(capture, g, repositories);
    }
  }
  return out;
}

const Rule* GrammarRegistry::resolve_include(const std::string& ref, Grammar& g,
                                             const std::vector<const json*>& repositories) {
  if (ref == "$self" || ref == "$base") return g.root;
  if (ref.starts_with("#")) {
    const std::string key = ref.substr(1);
    // The innermost repository is searched first, so a nested definition hides an outer one with
    // the same key.
    for (auto it = repositories.rbegin(); it != repositories.rend(); ++it) {
      auto entry = (*it)->find(key);
      if (entry != (*it)->end()) return compile_rule(*entry, g, repositories);
    }
    return nullptr;
  }
  const size_t hash = ref.find('#');
  Grammar* other = grammar(ref.substr(0, hash));
  if (other == nullptr || !other->doc.is_object()) return nullptr;
  if (hash == std::string::npos) return other->root;
  auto repo = other->doc.find("repository");
  if (repo == other->doc.end() || !repo->is_object()) return nullptr;
  auto entry = repo->find(ref.substr(hash + 1));
  if (entry == repo->end()) return nullptr;
  // The entry belongs to another grammar, so it is compiled with that grammar's own top-level
  // repository; names from the including grammar must not leak into it.
  return compile_rule(*entry, *other, {&*repo});
}

// Flattens nested groups depth first and keeps their order, because run() gives a tie to the
// earlier candidate. Patterns A, group(B, C), D become A, B, C, D.
void GrammarRegistry::collect_candidates(Rule* rule) {
  // Groups are looked through; a group reached twice (include cycles) adds nothing.
  std::vector<const Rule*> seen;
  std::function<void(const Rule*)> visit = [&](const Rule* r) {
    for (const Rule* child : r->patterns) {
      if (child == nullptr) continue;
      if (child->kind == Rule::Kind::kGroup) {
        if (std::find(seen.begin(), seen.end(), child) != seen.end()) continue;
        seen.push_back(child);
        visit(child);
      } else if (child->match != nullptr) {
        rule->candidates.push_back(child);
      }
    }
  };
  visit(rule);
}

Tokenizer::Tokenizer(const Rule* root, std::string scope) : region_(onig_region_new()) {
  push_scopes(scope);
  stack_.push_back(Frame{root, nullptr, nullptr, 0, scopes_.size(), scopes_.size(), 0, 0});
}

Tokenizer::Tokenizer(const Rule* root, std::vector<std::string> scopes, size_t nesting)
    : scopes_(std::move(scopes)), region_(onig_region_new()), nesting_(nesting) {
  stack_.push_back(Frame{root, nullptr, nullptr, 0, scopes_.size(), scopes_.size(), 0, 0});
}

// The 1 releases the region itself along with its position arrays.
Tokenizer::~Tokenizer() { onig_region_free(region_, 1); }

// Appends the space-separated `names` to scopes_. With a `line`, `$0` to `$9` are first replaced
// by the text of that group, so region_ must still hold the match the names belong to. With group
// 1 as "if", "keyword.$1 meta" adds "keyword.if" and "meta"; a group that took no part adds
// nothing.
void Tokenizer::push_scopes(std::string_view names, std::string_view line) {
  std::string filled;
  if (!line.empty() && names.find('$') != std::string_view::npos) {
    for (size_t i = 0; i < names.size(); ++i) {
      // A character below '0' wraps to a huge number in the cast and fails the `n < 10` test like
      // a letter does. Only one digit is read: `$12` is group 1 followed by "2".
      const size_t n = i + 1 < names.size() ? static_cast<size_t>(names[i + 1] - '0') : 10;
      if (names[i] == '$' && n < 10) {
        if (static_cast<int>(n) < region_->num_regs && region_->beg[n] >= 0) {
          filled.append(line.substr(static_cast<size_t>(region_->beg[n]),
                                    static_cast<size_t>(region_->end[n] - region_->beg[n])));
        }
        ++i;
        continue;
      }
      filled.push_back(names[i]);
    }
    names = filled;
  }
  size_t pos = 0;
  while (pos < names.size()) {
    size_t end = names.find(' ', pos);
    if (end == std::string_view::npos) end = names.size();
    if (end > pos) scopes_.emplace_back(names.substr(pos, end - pos));
    pos = end + 1;
  }
}

void Tokenizer::emit(std::string_view line, size_t begin, size_t end, const TokenSink& on_token) {
  if (end > begin) on_token(line.substr(begin, end - begin), scopes_);
}

// \G may match only where the top frame's begin match ended, on the same line, or at the start of
// the next line if that match reached the line's end.
bool Tokenizer::at_anchor(size_t pos) const {
  const Frame& top = stack_.back();
  return top.pushed_line == line_number_ && top.pushed_at == pos;
}

// The first match at or after `pos`, or npos. A hit in cache_ does not touch region_, so a caller
// that needs capture positions must run the regex again itself.
size_t Tokenizer::search(const Regex* re, std::string_view line, size_t pos) {
  if (!re->anchored_at_start()) {
    auto it = cache_.find(re);
    // An earlier search still answers for `pos` if it began no later and its match is not behind:
    // searched from 3 and found at 10, it serves positions 3 to 10, but 11 needs a new search.
    if (it != cache_.end() && it->second.searched_from <= pos &&
        (it->second.start == std::string_view::npos || it->second.start >= pos)) {
      return it->second.start;
    }
  }
  const size_t start = re->search(line, pos, region_, at_anchor(pos))
                           ? static_cast<size_t>(region_->beg[0])
                           : std::string_view::npos;
  if (!re->anchored_at_start()) cache_[re] = Found{pos, start};
  return start;
}

// Splits one match into tokens along its captures and leaves scopes_ as it found it. For a match
// 0–10 with group 1 at 2–8 and group 2 at 4–6 it emits 0–2, 2–4, 4–6, 6–8 and 8–10, with the names
// of the open groups added to each. region_ must hold this match.
void Tokenizer::emit_match(std::string_view line, size_t start, size_t end,
                           const Captures& captures, const TokenSink& on_token) {
  struct Interval {
    size_t begin;
    size_t end;
    size_t index;
  };
  std::vector<Interval> intervals;
  for (size_t i = 1; i < captures.size() && static_cast<int>(i) < region_->num_regs; ++i) {
    if ((captures[i].name.empty() && captures[i].rule == nullptr) || region_->beg[i] < 0) continue;
    const auto b = static_cast<size_t>(region_->beg[i]);
    const auto e = static_cast<size_t>(region_->end[i]);
    // A group inside a look-ahead or look-behind can lie outside the match; its text is not part
    // of these tokens.
    if (b < e && b >= start && e <= end) intervals.push_back({b, e, i});
  }
  const size_t base = scopes_.size();
  if (!captures.empty()) push_scopes(captures[0].name, line);
  // By start, and the longer one first, so an enclosing capture is opened before those nested in
  // it.
  std::sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) {
    return a.begin != b.begin ? a.begin < b.begin
           : a.end != b.end   ? a.end > b.end
                              : a.index < b.index;
  });
  struct Open {
    size_t end;
    size_t depth;  // scopes before this capture's names
  };
  std::vector<Open> open;
  size_t pos = start;
  auto close_until = [&](size_t limit) {
    // Closes the captures that end at or before `limit`, innermost first, and emits what is left
    // of each under its own scopes before they are cut.
    while (!open.empty() && open.back().end <= limit) {
      emit(line, pos, open.back().end, on_token);
      pos = std::max(pos, open.back().end);
      scopes_.resize(open.back().depth);
      open.pop_back();
    }
  };
  for (const Interval& iv : intervals) {
    close_until(iv.begin);
    if (iv.begin < pos) continue;  // overlaps an emitted capture without nesting in it
    emit(line, pos, iv.begin, on_token);
    pos = iv.begin;
    // A capture reaching past the one around it is clipped to keep the nesting strict: 4–9 inside
    // 2–6 becomes 4–6.
    const size_t cap_end = open.empty() ? iv.end : std::min(iv.end, open.back().end);
    const Capture& capture = captures[iv.index];
    if (capture.rule != nullptr && !capture.rule->candidates.empty() &&
        nesting_ < kMaxCaptureNesting) {
      // The captured text is tokenized by the capture's own patterns; captures
      // nested inside it give way to them.
      const size_t depth = scopes_.size();
      push_scopes(capture.name, line);
      // The inner tokenizer has its own stack, cache and region, so region_ here still holds the
      // outer match for the remaining captures.
      Tokenizer inner(capture.rule, scopes_, nesting_ + 1);
      inner.line_number_ = line_number_;
      // The line is cut at the capture's end so that no pattern runs past it, but keeps its
      // beginning, so positions stay valid and look-behind sees the text before.
      inner.run(line.substr(0, cap_end), iv.begin, on_token);
      scopes_.resize(depth);
      pos = cap_end;
      continue;
    }
    open.push_back({cap_end, scopes_.size()});
    push_scopes(capture.name, line);
  }
  close_until(end);
  emit(line, pos, end, on_token);
  scopes_.resize(base);
}

// Builds the end pattern for one opening by putting the begin match's groups in place of `\0` to
// `\9`. With group 1 as "a.b", `^\1$` becomes `^a\.b$`. It must run while region_ holds the begin
// match; a group that took no part adds nothing.
std::unique_ptr<Regex> Tokenizer::end_with_backrefs(const Rule& rule, std::string_view line) {
  std::string pattern;
  const std::string& src = rule.end_source;
  for (size_t i = 0; i < src.size(); ++i) {
    if (src[i] == '\\' && i + 1 < src.size() && src[i + 1] >= '0' && src[i + 1] <= '9') {
      const int n = src[i + 1] - '0';
      if (n < region_->num_regs && region_->beg[n] >= 0) {
        const std::string_view text =
            line.substr(static_cast<size_t>(region_->beg[n]),
                        static_cast<size_t>(region_->end[n] - region_->beg[n]));
        for (char c : text) {
          const auto u = static_cast<unsigned char>(c);
          // The captured text has to match literally, so ASCII punctuation and spaces are escaped.
          // Letters and digits are not, since a backslash could give them a meaning of their own.
          if (u < 0x80 && !std::isalnum(u)) pattern.push_back('\\');
          pattern.push_back(c);
        }
      }
      ++i;
      continue;
    }
    pattern.push_back(src[i]);
    if (src[i] == '\\' && i + 1 < src.size()) pattern.push_back(src[++i]);
  }
  return Regex::compile(pattern);
}

// Checks the open begin/while rules at the start of a line, outermost first, and returns where
// normal tokenizing begins. Each pattern must match exactly where the previous one stopped: for
// two nested rules with `> ?`, the line "> > x" moves from 0 to 2 to 4. The first that fails is
// closed together with everything opened inside it.
size_t Tokenizer::continue_while_frames(std::string_view line, const TokenSink& on_token) {
  size_t pos = 0;
  for (size_t i = 1; i < stack_.size(); ++i) {
    Frame& frame = stack_[i];
    if (frame.rule->kind != Rule::Kind::kBeginWhile) continue;
    if (frame.end == nullptr || search(frame.end, line, pos) != pos) {
      scopes_.resize(frame.outer_depth);
      stack_.resize(i);
      break;
    }
    // search() may have answered from the cache, so the pattern runs again to fill region_ with
    // its own positions.
    frame.end->search(line, pos, region_, /*at_anchor=*/pos == 0);
    const auto end = static_cast<size_t>(region_->end[0]);
    scopes_.resize(frame.name_depth);
    emit_match(line, pos, end, frame.rule->end_captures, on_token);
    scopes_.resize(frame.inner_depth);
    pos = end;
  }
  return pos;
}

void Tokenizer::line(std::string_view line, const TokenSink& on_token) {
  // Cached positions belong to the previous line's text.
  cache_.clear();
  // Counted for overlong lines too, because frames compare their recorded line with this number to
  // place \G and to detect a lack of progress.
  ++line_number_;
  if (line.size() > kMaxTokenizedLine) {
    emit(line, 0, line.size(), on_token);
    return;
  }
  run(line, continue_while_frames(line, on_token), on_token);
}

void Tokenizer::run(std::string_view line, size_t pos, const TokenSink& on_token) {
  for (size_t steps = 0; pos < line.size(); ++steps) {
    if (steps == kMaxStepsPerLine) {
      emit(line, pos, line.size(), on_token);
      return;
    }
    Frame& top = stack_.back();
    // npos is the largest size_t, so any match found is smaller, and a failed search never
    // replaces `best`.
    size_t best = std::string_view::npos;
    const Rule* best_rule = nullptr;  // nullptr with a match: the frame's end
    bool end_matched = false;
    auto consider_end = [&] {
      if (top.end == nullptr || top.rule->kind != Rule::Kind::kBeginEnd) return;
      const size_t at = search(top.end, line, pos);
      if (at < best) {
        best = at;
        best_rule = nullptr;
        end_matched = true;
      }
    };
    // All comparisons are strict, so on a tie the first one considered wins. The end normally goes
    // first and beats a candidate starting at the same place; with apply_end_pattern_last it goes
    // last and must start earlier than all of them.
    if (!top.rule->apply_end_pattern_last) consider_end();
    for (const Rule* candidate : top.rule->candidates) {
      const size_t at = search(candidate->match.get(), line, pos);
      if (at < best) {
        best = at;
        best_rule = candidate;
        end_matched = false;
      }
      if (best == pos) break;  // nothing can start earlier
    }
    if (top.rule->apply_end_pattern_last) consider_end();
    if (best == std::string_view::npos) {
      emit(line, pos, line.size(), on_token);
      return;
    }
    emit(line, pos, best, on_token);
    // Run the winner again for its capture groups.
    const Regex* winner = end_matched ? top.end : best_rule->match.get();
    // region_ may hold the groups of a candidate searched later, or of none when the cache
    // answered.
    winner->search(line, best, region_, at_anchor(best));
    const auto match_end = static_cast<size_t>(region_->end[0]);
    if (end_matched) {
      // Drops the content name: the end match carries the rule's own name but not the scopes meant
      // for the text between begin and end.
      scopes_.resize(top.name_depth);
      emit_match(line, best, match_end, top.rule->end_captures, on_token);
      // Only a frame that was opened where this search began, by a match of nothing,
      // and ends here by a match of nothing has made no progress; one whose opening
      // match took text ("const ") may well end at once.
      const bool no_progress =
          match_end == pos && top.entered_at == pos && top.entered_line == line_number_;
      // Read before pop_back(), which destroys the frame `top` refers to, along with an end
      // pattern it owns.
      scopes_.resize(top.outer_depth);
      stack_.pop_back();
      pos = match_end;
      if (no_progress && pos < line.size()) {
        // Begin and end both matched nothing here: step over one character.
        const size_t len = utf8_length_at(line, pos);
        emit(line, pos, pos + len, on_token);
        pos += len;
      }
      continue;
    }
    const Rule& rule = *best_rule;
    if (rule.kind == Rule::Kind::kMatch) {
      const size_t base = scopes_.size();
      push_scopes(rule.name, line);
      emit_match(line, best, match_end, rule.captures, on_token);
      scopes_.resize(base);
      pos = match_end;
      // A match of nothing would be found again at the same place, so one whole character is
      // passed over under the enclosing scopes.
      if (match_end == best) {
        const size_t len = utf8_length_at(line, pos);
        emit(line, pos, pos + len, on_token);
        pos += len;
      }
      continue;
    }
    // The frame records three scope depths as names are added. With one scope open and one name of
    // each kind, they are 1 before the rule, 2 with its name and 3 with its content name.
    Frame frame{&rule, rule.end.get(), nullptr, scopes_.size(), 0, 0, line_number_, match_end};
    frame.entered_line = line_number_;
    // Where the search began, not where the begin match ended. If "const " opens a rule at 0,
    // entered_at is 0 and pushed_at is 6, so an empty end at 6 does not count as a lack of
    // progress.
    frame.entered_at = pos;
    push_scopes(rule.name, line);
    frame.name_depth = scopes_.size();
    emit_match(line, best, match_end, rule.begin_captures, on_token);
    if (rule.end_has_backrefs) {
      // The begin match is still in region_, since emit_match() does not search with this
      // tokenizer; the content name below relies on that too.
      frame.owned = end_with_backrefs(rule, line);
      frame.end = frame.owned.get();
    }
    // Added after the begin match has been emitted, so that match does not carry the content name.
    push_scopes(rule.content_name, line);
    frame.inner_depth = scopes_.size();
    // The same rule opening again where it last opened, with nothing consumed, would
    // loop for ever.
    const bool loops = match_end == best && top.rule == &rule && top.pushed_at == best &&
                       top.pushed_line == line_number_;
    if (loops) {
      scopes_.resize(frame.outer_depth);
      const size_t len = utf8_length_at(line, pos);
      emit(line, pos, pos + len, on_token);
      pos += len;
      continue;
    }
    if (match_end == line.size()) {
      // A match that took the line feed leaves its anchor at the next line's start.
      frame.pushed_line = line_number_ + 1;
      frame.pushed_at = 0;
    }
    // `top` may dangle after this, since the stack can reallocate. `frame.end` survives the move,
    // because the regex it points to is on the heap.
    stack_.push_back(std::move(frame));
    pos = match_end;
  }
}

}  // namespace quillory::markdown::tm
