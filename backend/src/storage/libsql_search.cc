// Full-text search in the database vault: every word of the query becomes a
// quoted prefix term of one FTS5 query over names and note texts, and the hits
// are ranked by the scorer both backends share, ties by the index's rank.
// The scorer runs inside the query, so the database keeps only the best hits
// instead of handing every match over.
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/fs.h"
#include "platform/text.h"
#include "storage/libsql_internal.h"

namespace quillory::storage {

using libsql::database_error;

namespace {

// The characters the words lose before they become terms.
constexpr std::string_view kDropped = "\"*(){}:^~-";

// The length of the white-space character at `text[i]`, or 0.
size_t space_length(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  const auto starts = [&](std::string_view seq) { return text.substr(i).starts_with(seq); };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") ||
      starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80")) {
    return 3;
  }
  // U+2000 to U+200A.
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      static_cast<unsigned char>(text[i + 2]) <= 0x8A) {
    return 3;
  }
  return 0;
}

std::vector<std::string> search_words(std::string_view query) {
  std::vector<std::string> words;
  std::string word;
  const auto finish = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (size_t i = 0; i < query.size();) {
    if (const size_t n = space_length(query, i)) {
      finish();
      i += n;
      continue;
    }
    if (kDropped.find(query[i]) == std::string_view::npos) word += query[i];
    ++i;
  }
  finish();
  return words;
}

// A word without a letter or digit gives the tokenizer nothing to look for.
bool has_token(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u);
  });
}

}  // namespace

namespace libsql {

// The vault paths of the folders that hits lie in, each found by walking up from
// the folder through the ones not known yet.
class FolderPaths {
 public:
  using Path = FolderPath;

  // `lookup`: "SELECT parent_id, name FROM files WHERE id = ?1".
  FolderPaths(Statement& lookup, std::unordered_map<int64_t, Path>& known)
      : lookup_(lookup), known_(known) {}

  // The path of folder `id`, or the database's message.
  SqlResult<const Path*> get(int64_t id) {
    if (auto known = known_.find(id); known != known_.end()) return &known->second;
    // The unknown folders from `id` upwards, and the known path they hang from.
    std::vector<std::pair<int64_t, std::string>> chain;
    const Path* base = &root_;
    for (std::optional<int64_t> at = id; at;) {
      if (auto known = known_.find(*at); known != known_.end()) {
        base = &known->second;
        break;
      }
      if (chain.size() > kMaxDepth) return std::unexpected(std::string("folder chain loops"));
      lookup_.reset();
      lookup_.bind_int64(1, *at);
      auto row = lookup_.step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return std::unexpected(std::string("folder row missing"));
      chain.emplace_back(*at, lookup_.column_text(1));
      at = lookup_.column_is_null(0) ? std::nullopt : std::optional(lookup_.column_int64(0));
    }
    lookup_.reset();
    Path path = *base;
    const Path* made = base;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      path.text += "/" + it->second;
      path.lower += "/" + platform::lower_ascii(it->second);
      made = &known_.emplace(it->first, path).first->second;
    }
    return made;
  }

 private:
  static constexpr size_t kMaxDepth = 4096;

  Statement& lookup_;
  std::unordered_map<int64_t, Path>& known_;
  const Path root_;
};

// What the scoring function of one search needs.
struct ScoreContext {
  std::vector<std::string> terms;  // lower-cased
  FolderPaths folders;
  // The vault path of the folder searched; "/" for the whole vault.
  std::string scope;
};

}  // namespace libsql

namespace {

using libsql::FolderPaths;
using libsql::ScoreContext;
using libsql::SearchCache;

constexpr char kScoreFunction[] = "quillory_search_score";

// quillory_search_score(parent_id, name, past_limit): the shared scorer's score of
// an entry, so that SQLite can rank every match and keep only the best; -1 for an
// entry outside the folder searched, and for one whose text is past the text limit
// (`past_limit` 1) unless its path holds every term: such a text is no note to look
// into, as in a folder vault, whatever an index made before says of it.
void score_function(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  ScoreContext* context = static_cast<SearchCache*>(sqlite3_user_data(ctx))->current;
  if (context == nullptr) {
    sqlite3_result_error(ctx, "no search under way", -1);
    return;
  }
  const auto* raw = sqlite3_value_text(argv[1]);
  const std::string name = platform::lower_ascii(
      raw ? std::string_view(reinterpret_cast<const char*>(raw),
                             static_cast<size_t>(sqlite3_value_bytes(argv[1])))
          : std::string_view());
  std::string path;
  if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
    auto folder = context->folders.get(sqlite3_value_int64(argv[0]));
    if (!folder) {
      // SQLite copies the text; the statement then fails with it.
      sqlite3_result_error(ctx, folder.error().c_str(), -1);
      return;
    }
    if (!platform::is_within(context->scope, (*folder)->text)) {
      sqlite3_result_int64(ctx, -1);
      return;
    }
    path = (*folder)->lower;
  } else if (context->scope != "/") {
    sqlite3_result_int64(ctx, -1);
    return;
  }
  path += "/" + name;
  if (sqlite3_value_int64(argv[2]) != 0) {
    for (const std::string& term : context->terms) {
      if (path.find(term) == std::string::npos) {
        sqlite3_result_int64(ctx, -1);
        return;
      }
    }
  }
  sqlite3_result_int64(ctx, score_search_hit(context->terms, name, path, ""));
}

// Points the cache's scoring function at one search for as long as it runs, and
// leaves the statements reset.
class SearchScope {
 public:
  SearchScope(SearchCache& cache, ScoreContext& context) : cache_(cache) {
    cache_.current = &context;
  }
  ~SearchScope() {
    cache_.match.reset();
    cache_.folder_lookup.reset();
    cache_.current = nullptr;
  }
  SearchScope(const SearchScope&) = delete;
  SearchScope& operator=(const SearchScope&) = delete;

 private:
  SearchCache& cache_;
};

// Every match is scored, and ties are broken by the index's own rank, but only
// the best are kept: the sorter holds 30 rows, not every match.
constexpr char kMatchSql[] =
    "SELECT parent_id, name, kind, size, score FROM (SELECT f.parent_id, f.name, f.kind,"
    " f.size, quillory_search_score(f.parent_id, f.name, coalesce((SELECT length(c.data) >"
    " ?3 FROM file_content c WHERE c.file_id = f.id), 0)) AS score, files_fts.rank AS fts_rank,"
    " f.id AS id FROM files_fts JOIN files f ON f.id = files_fts.rowid"
    " WHERE files_fts MATCH ?1) WHERE score >= 0 ORDER BY score DESC, fts_rank, id LIMIT ?2";

SqlResult<std::unique_ptr<SearchCache>> make_search_cache(const Connection& conn) {
  auto cache = std::make_unique<SearchCache>();
  if (sqlite3_create_function_v2(conn.raw(), kScoreFunction, 3, SQLITE_UTF8, cache.get(),
                                 score_function, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(conn.raw())));
  }
  auto match = conn.prepare(kMatchSql);
  if (!match) return std::unexpected(std::move(match.error()));
  auto lookup = conn.prepare("SELECT parent_id, name FROM files WHERE id = ?1");
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  auto version = conn.prepare("PRAGMA main.data_version");
  if (!version) return std::unexpected(std::move(version.error()));
  cache->match = std::move(*match);
  cache->folder_lookup = std::move(*lookup);
  cache->data_version = std::move(*version);
  return cache;
}

// Forgets the folder paths once any row may have changed since they were found.
SqlResult<void> check_folders(const Connection& conn, SearchCache& cache) {
  cache.data_version.reset();
  auto row = cache.data_version.step();
  if (!row) return std::unexpected(std::move(row.error()));
  const int64_t version = *row ? cache.data_version.column_int64(0) : -1;
  cache.data_version.reset();
  const int64_t changes = sqlite3_total_changes64(conn.raw());
  if (version != cache.seen_version || changes != cache.seen_changes) {
    cache.folders.clear();
    cache.seen_version = version;
    cache.seen_changes = changes;
  }
  return {};
}

}  // namespace

StorageResult<DirListing> LibsqlProvider::search(std::string_view path,
                                                 std::string_view query) const {
  auto scope = paths_.to_vault_path(path);
  if (!scope) return std::unexpected(std::move(scope.error()));
  std::vector<std::string> words = search_words(query);
  // Each word is one quoted string: punctuation, "AND", "OR" and "NOT" are
  // then searched for instead of being read as query syntax.
  std::string expression;
  for (const std::string& word : words) {
    if (!has_token(word)) continue;
    if (!expression.empty()) expression += ' ';
    expression += "\"" + word + "\"*";
  }
  return with_connection<DirListing>([&](const Connection& conn) -> StorageResult<DirListing> {
    if (expression.empty()) return DirListing{};
    if (!search_) {
      auto made = make_search_cache(conn);
      if (!made) return std::unexpected(database_error(std::move(made.error())));
      search_ = std::move(*made);
    }
    if (auto checked = check_folders(conn, *search_); !checked) {
      return std::unexpected(database_error(std::move(checked.error())));
    }
    ScoreContext context{{}, FolderPaths(search_->folder_lookup, search_->folders), *scope};
    for (const std::string& word : words) context.terms.push_back(platform::lower_ascii(word));
    const SearchScope scope(*search_, context);
    Statement& stmt = search_->match;
    stmt.bind_text(1, expression);
    stmt.bind_int64(2, static_cast<int64_t>(kMaxSearchHits));
    stmt.bind_int64(3, static_cast<int64_t>(kTextLimitBytes));
    std::vector<SearchHit> hits;
    for (;;) {
      auto row = stmt.step();
      if (!row) return std::unexpected(database_error(std::move(row.error())));
      if (!*row) break;
      std::string name = stmt.column_text(1);
      std::string vault_path;
      if (!stmt.column_is_null(0)) {
        // Known already: the scorer asked for it.
        auto folder = context.folders.get(stmt.column_int64(0));
        if (!folder) return std::unexpected(database_error(std::move(folder.error())));
        vault_path = (*folder)->text;
      }
      vault_path += "/" + name;
      SearchHit hit;
      hit.score = static_cast<uint32_t>(stmt.column_int64(4));
      hit.entry.file_path = paths_.from_vault_path(vault_path);
      hit.entry.file_name = std::move(name);
      const int64_t size = stmt.column_int64(3);
      hit.entry.size = size > 0 ? static_cast<uint64_t>(size) : 0;
      const std::string kind = stmt.column_text(2);
      hit.entry.is_dir = kind == "dir";
      hit.entry.is_file = kind == "file";
      hits.push_back(std::move(hit));
    }
    return rank_search_hits(std::move(hits));
  });
}

}  // namespace quillory::storage
