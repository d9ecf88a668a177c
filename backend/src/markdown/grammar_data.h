// The TextMate grammars compiled into the program (JSON texts, generated at build
// time from the tm-grammars package).
#pragma once

#include <string_view>
#include <vector>

namespace quillory::markdown {

struct EmbeddedGrammar {
  std::string_view scope_name;  // "source.rust"
  std::string_view names;       // the language name and its aliases, space-separated
  std::string_view json;        // the grammar document
};

const std::vector<EmbeddedGrammar>& embedded_grammars();

}  // namespace quillory::markdown
