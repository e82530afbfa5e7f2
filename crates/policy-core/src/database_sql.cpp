// Words, not grammar: a forbidden word anywhere (a string or a quoted name included) makes the text unknown.
#include "database_sql.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "read_only_sql.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/word_table.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

// Statements that only change the database the client opened.
constexpr std::array<std::string_view, 19> kDatabaseStarts{
    "select",  "with",  "values", "explain", "create",   "drop",      "alter",   "insert",  "update", "delete",
    "replace", "begin", "commit", "end",     "rollback", "savepoint", "release", "analyze", "reindex"};

// Another file (ATTACH, VACUUM INTO, the client's file and archive functions, virtual tables over files), code
// (extensions, tokenizers), a command (edit's editor), a pragma that may set anything, and sha3_query, which runs
// the statements of a text it may build at run time.
constexpr std::array<std::string_view, 16> kOutsideTheDatabase{
    "attach",         "detach",         "vacuum",         "pragma",    "virtual", "readfile",
    "writefile",      "edit",           "lsdir",          "fsdir",     "zipfile", "sqlar_uncompress",
    "sqlar_compress", "load_extension", "fts3_tokenizer", "sha3_query"};

bool sql_name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '$'; }

// The text without its comments, a line that is a dot-command replaced by ";" once it only prints; nothing when
// another dot-command stands in it.
std::optional<std::string> statements_of(std::string_view text) {
  std::string out;
  char quote = 0;
  bool line_start = true;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
      continue;
    }
    if (line_start && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      line_start = false;
      // The client skips a line that starts with "#" as a comment, a quote in it included: what follows may be
      // a command of its own.
      if (c == '#') return std::nullopt;
      if (c == '.') {
        const std::size_t end = std::min(text.find('\n', k), text.size());
        if (!read_only_sql(text.substr(k, end - k))) return std::nullopt;
        out += ';';
        k = end - 1;
        continue;
      }
    }
    if (c == '-' && k + 1 < text.size() && text[k + 1] == '-') {
      k = std::min(text.find('\n', k), text.size()) - 1;
      continue;
    }
    if (c == '/' && k + 1 < text.size() && text[k + 1] == '*') {
      const std::size_t end = text.find("*/", k + 2);
      if (end == std::string_view::npos) return std::nullopt;
      out += ' ';
      k = end + 1;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
    if (c == '[') quote = ']';
    if (c == '\n') line_start = true;
    out += c;
  }
  if (quote) return std::nullopt;
  return out;
}

}  // namespace

bool database_only_sql(std::string_view text) {
  if (read_only_sql(text)) return common::ascii_lower(text).find("sha3_query") == std::string::npos;
  const auto statements = statements_of(text);
  if (!statements) return false;
  const std::string lower = common::ascii_lower(*statements);
  bool statement_start = true;
  bool any = false;
  char quote = 0;
  for (std::size_t k = 0; k < lower.size();) {
    const char c = lower[k];
    if (!sql_name_char(c)) {
      if (quote && c == quote) quote = 0;
      else if (!quote && (c == '\'' || c == '"' || c == '`' || c == '[')) quote = c == '[' ? ']' : c;
      else if (!quote && c == ';') statement_start = true;
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < lower.size() && sql_name_char(lower[end])) ++end;
    const std::string_view word = std::string_view(lower).substr(k, end - k);
    if (common::in_table(kOutsideTheDatabase, word)) return false;
    if (statement_start && !quote) {
      if (!common::in_table(kDatabaseStarts, word)) return false;
      statement_start = false;
      any = true;
    }
    k = end;
  }
  return any;
}

}  // namespace vantro::policy_core
