// Full-text search in the database vault: every word of the query becomes a
// quoted prefix term of one FTS5 query over names and note texts, and the hits
// are ranked by the scorer both backends share.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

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

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Match {
  int64_t id = 0;
  libsql::Parent parent;
  std::string name;
  std::string kind;
  int64_t size = 0;
};

// The vault paths of the given folders, by one recursive query over all of
// them together.
SqlResult<std::unordered_map<int64_t, std::string>> folder_paths(
    const Connection& conn, const std::vector<int64_t>& folders) {
  std::unordered_map<int64_t, std::string> paths;
  if (folders.empty()) return paths;
  std::string ids = "[";
  for (size_t i = 0; i < folders.size(); ++i) ids += (i ? "," : "") + std::to_string(folders[i]);
  ids += "]";
  auto stmt = conn.prepare(
      "WITH RECURSIVE anc(start, name, parent_id, depth) AS ("
      " SELECT f.id, f.name, f.parent_id, 0 FROM json_each(?1) j JOIN files f ON f.id = j.value"
      " UNION ALL"
      " SELECT a.start, f.name, f.parent_id, a.depth + 1 FROM anc a JOIN files f ON f.id = "
      "a.parent_id"
      ") SELECT start, name FROM anc ORDER BY start, depth DESC");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_text(1, ids);
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    paths[stmt->column_int64(0)] += "/" + stmt->column_text(1);
  }
  return paths;
}

}  // namespace

StorageResult<DirListing> LibsqlProvider::search(std::string_view /*path*/,
                                                 std::string_view query) const {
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
    auto stmt = conn.prepare(
        "SELECT f.id, f.parent_id, f.name, f.kind, f.size FROM files_fts"
        " JOIN files f ON f.id = files_fts.rowid"
        " WHERE files_fts MATCH ?1 ORDER BY rank");
    if (!stmt) return std::unexpected(database_error(std::move(stmt.error())));
    stmt->bind_text(1, expression);
    std::vector<Match> matches;
    std::vector<int64_t> folders;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(database_error(std::move(row.error())));
      if (!*row) break;
      Match m{stmt->column_int64(0), std::nullopt, stmt->column_text(2), stmt->column_text(3),
              stmt->column_int64(4)};
      if (!stmt->column_is_null(1)) {
        m.parent = stmt->column_int64(1);
        folders.push_back(*m.parent);
      }
      matches.push_back(std::move(m));
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    auto paths = folder_paths(conn, folders);
    if (!paths) return std::unexpected(database_error(std::move(paths.error())));

    std::vector<std::string> terms;
    for (const std::string& word : words) terms.push_back(ascii_lower(word));
    std::vector<SearchHit> hits;
    hits.reserve(matches.size());
    for (Match& m : matches) {
      const std::string vault_path =
          (m.parent ? (*paths)[*m.parent] : std::string()) + "/" + m.name;
      SearchHit hit;
      hit.score = score_search_hit(terms, ascii_lower(m.name), ascii_lower(vault_path), "");
      hit.entry.file_path = paths_.from_vault_path(vault_path);
      hit.entry.file_name = std::move(m.name);
      hit.entry.size = m.size > 0 ? static_cast<uint64_t>(m.size) : 0;
      hit.entry.is_dir = m.kind == "dir";
      hit.entry.is_file = m.kind == "file";
      hits.push_back(std::move(hit));
    }
    return rank_search_hits(std::move(hits));
  });
}

}  // namespace quillory::storage
