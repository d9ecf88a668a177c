#include "markdown/highlight.h"

#include "markdown/text_util.h"

namespace quillory::markdown {

namespace {
constexpr std::string_view kBackground = "2b303b";
constexpr std::string_view kForeground = "c0c5ce";
}  // namespace

bool has_grammar_for(std::string_view) { return false; }

std::string highlight_code_block(std::string_view language, std::string_view code) {
  std::string out;
  out.reserve(code.size() + 128);
  out += "<pre style=\"background-color:#";
  out += kBackground;
  out += ";\"><code";
  if (!language.empty()) {
    out += " class=\"language-";
    append_html_escaped(out, language);
    out += "\"";
  }
  out += ">";
  if (!code.empty()) {
    out += "<span style=\"color:#";
    out += kForeground;
    out += ";\">";
    append_html_escaped(out, code);
    out += "</span>";
  }
  out += "</code></pre>\n";
  return out;
}

}  // namespace quillory::markdown
