// The one corpus every benchmark measures: notes of about 3 KB as people write
// them (headings, paragraphs with emphasis, links and wikilinks, lists, a task
// list, a table, a quote and a fenced code block), over a vocabulary whose words
// follow a Zipf distribution, so that a few words are in nearly every note and
// most are rare. Note i is the same text in every benchmark and every run.
//
// Planted words for searches: `kRareWord` stands in every 1,000th note (index
// % 1000 == 7), `kAbsentWord` in none.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quillory::bench {

inline constexpr char kRareWord[] = "zyxwvutsrare";
inline constexpr char kAbsentWord[] = "qqqabsentqqq";

class NoteCorpus {
 public:
  static constexpr size_t kNoteBytes = 3000;

  NoteCorpus() {
    static const char* const kSyllables[] = {
        "ka", "lo", "mi", "ne", "ru", "ta", "vo", "si", "de", "ba", "po", "gu", "fe", "ji", "ha",
        "zo", "wu", "ye", "ce", "xa", "an", "er", "in", "os", "ul", "ey", "th", "ch", "st", "pr"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pick(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> length(1, 4);
    std::set<std::string> seen;
    while (words_.size() < kVocabulary) {
      std::string word;
      for (int s = length(rng); s > 0; --s) word += kSyllables[pick(rng)];
      if (seen.insert(word).second) words_.push_back(word);
    }
    double sum = 0;
    for (size_t rank = 0; rank < words_.size(); ++rank) {
      sum += 1.0 / std::pow(static_cast<double>(rank + 1), 1.05);
      cumulative_.push_back(sum);
    }
  }

  // The most frequent word of the vocabulary: in nearly every note.
  const std::string& common_word() const { return words_.front(); }

  // The text of note `index`; `code_language` false leaves the fence without an
  // info string (for converters that would otherwise highlight it).
  std::string note(int index, bool code_language = true) const {
    std::mt19937 rng(static_cast<uint32_t>(index) * 2654435761u + 1);
    std::string out;
    out.reserve(kNoteBytes + 512);
    out += "# " + phrase(rng, 3) + " " + std::to_string(index) + "\n\n";
    int section = 0;
    while (out.size() < kNoteBytes) {
      for (int p = 0; p < 2; ++p) {
        out += capitalised(phrase(rng, 10)) + " **" + phrase(rng, 2) + "** and *" + phrase(rng, 1) +
               "* with [[Note " + std::to_string((index + p + 1) % 100000) +
               "]] and a [link](https://example.com/" + phrase(rng, 1) + ") " + phrase(rng, 8);
        if (index % 1000 == 7 && section == 0 && p == 1) out += std::string(" ") + kRareWord;
        out += " `" + phrase(rng, 1) + "` " + phrase(rng, 6) + ".\n\n";
      }
      switch (section++ % 4) {
        case 0:
          out += "## " + capitalised(phrase(rng, 2)) + "\n\n";
          for (int i = 0; i < 4; ++i) out += "- " + phrase(rng, 6) + "\n";
          out += "- [ ] " + phrase(rng, 3) + "\n- [x] " + phrase(rng, 3) + "\n\n";
          break;
        case 1:
          out += "| " + phrase(rng, 1) + " | " + phrase(rng, 1) + " |\n| --- | --- |\n";
          for (int r = 0; r < 3; ++r)
            out += "| " + phrase(rng, 2) + " | " + phrase(rng, 2) + " |\n";
          out += "\n";
          break;
        case 2: {
          const auto& code = kCode[static_cast<size_t>(index + section) % std::size(kCode)];
          out += std::string("```") + (code_language ? code[0] : "") + "\n" + code[1] + "```\n\n";
          break;
        }
        default:
          out += "> " + capitalised(phrase(rng, 14)) + ".\n\n1. " + phrase(rng, 4) + "\n2. " +
                 phrase(rng, 4) + "\n\n";
          break;
      }
    }
    return out;
  }

  // Notes 0, 1, 2, ... one after another until `bytes` are reached: one long
  // document for the converters.
  std::string document(size_t bytes, bool code_language = true) const {
    std::string out;
    out.reserve(bytes + kNoteBytes + 512);
    for (int i = 0; out.size() < bytes; ++i) out += note(i, code_language);
    return out;
  }

  // The vault path of note `index` in folders of `per_folder` notes:
  // "folder-3/note-3042.md".
  static std::string note_path(int index, int per_folder = 1000) {
    return "folder-" + std::to_string(index / per_folder) + "/note-" + std::to_string(index) +
           ".md";
  }

  // Writes notes [from, to) under `root` in folders of `per_folder` notes.
  bool write_vault(const std::filesystem::path& root, int from, int to,
                   int per_folder = 1000) const {
    std::error_code ec;
    for (int i = from; i < to; ++i) {
      const std::filesystem::path path = root / note_path(i, per_folder);
      if (i == from || i % per_folder == 0) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return false;
      }
      std::ofstream file(path, std::ios::binary);
      file << note(i);
      if (!file) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kVocabulary = 30000;
  static constexpr const char* kCode[][2] = {
      {"rust",
       "fn main() {\n    let v: Vec<u32> = (1..10).collect();\n    println!(\"{:?}\", v);\n}\n"},
      {"python",
       "def total(items):\n    # sum the prices\n    return sum(i.price for i in items)\n"},
      {"javascript",
       "const add = (a, b) => a + b;\nexport function twice(x) { return add(x, x); }\n"},
      {"json", "{\"name\": \"quillory\", \"tags\": [\"a\", \"b\"], \"count\": 3, \"ok\": true}\n"},
      {"bash", "for f in *.md; do\n  echo \"$f\" | wc -c\ndone\n"},
  };

  const std::string& draw(std::mt19937& rng) const {
    std::uniform_real_distribution<double> u(0, cumulative_.back());
    const auto at = std::upper_bound(cumulative_.begin(), cumulative_.end(), u(rng));
    return words_[std::min<size_t>(static_cast<size_t>(at - cumulative_.begin()),
                                   words_.size() - 1)];
  }

  std::string phrase(std::mt19937& rng, int count) const {
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i > 0) out.push_back(' ');
      out += draw(rng);
    }
    return out;
  }

  static std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
      text[0] = static_cast<char>(text[0] - 32);
    return text;
  }

  std::vector<std::string> words_;
  std::vector<double> cumulative_;  // running sum of the Zipf weights
};

}  // namespace quillory::bench
