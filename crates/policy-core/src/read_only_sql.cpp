// A small reader of SQL that decides only one thing: no statement writes, attaches, loads or touches a file.
// It reads words, not grammar, so a forbidden word anywhere (even in a string) makes the text unknown.
#include "read_only_sql.hpp"

#include <array>
#include <string>

#include "vantro/common/ascii.hpp"
#include "vantro/common/word_table.hpp"

namespace vantro::policy_core {
namespace {

// Dot-commands that print what the database holds or how the client shows it.
constexpr std::array<std::string_view, 12> kPrintingDots{".tables", ".schema",     ".indexes",   ".indices",
                                                         ".dump",   ".fullschema", ".databases", ".show",
                                                         ".help",   ".stats",      ".dbinfo",    ".lint"};

// Words of statements that change a database, reach another file or run code: fileio's readfile, writefile
// and fsdir, edit's editor, extensions, and the statements beside SELECT.
constexpr std::array<std::string_view, 28> kForbidden{
    "insert",  "update",   "delete",           "drop",     "create",         "alter",
    "replace", "attach",   "detach",           "vacuum",   "pragma",         "reindex",
    "analyze", "begin",    "commit",           "rollback", "savepoint",      "release",
    "into",    "readfile", "writefile",        "edit",     "load_extension", "fts3_tokenizer",
    "lsdir",   "zipfile",  "sqlar_uncompress", "fsdir"};

bool sql_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Pragmas that only report: those that take a table, index or limit in parentheses, and those that set a
// value when given one, in either `= v` or `(v)`, so they count only without it.
constexpr std::array<std::string_view, 16> kReportingPragmas{
    "table_info",       "table_xinfo",       "table_list",      "index_list",     "index_info",    "index_xinfo",
    "foreign_key_list", "foreign_key_check", "database_list",   "collation_list", "function_list", "module_list",
    "pragma_list",      "compile_options",   "integrity_check", "quick_check"};
constexpr std::array<std::string_view, 7> kValuePragmas{"user_version",   "schema_version", "page_count",  "page_size",
                                                        "freelist_count", "encoding",       "data_version"};

// The end of a pragma statement starting at `k` (just past the word PRAGMA) that only reports, or npos.
std::size_t reporting_pragma_end(std::string_view lower, std::size_t k) {
  auto skip_blanks = [&] {
    while (k < lower.size() && (lower[k] == ' ' || lower[k] == '\t' || lower[k] == '\n')) ++k;
  };
  auto word = [&] {
    const std::size_t from = k;
    while (k < lower.size() && sql_word_char(lower[k])) ++k;
    return lower.substr(from, k - from);
  };
  skip_blanks();
  std::string_view name = word();
  if (k < lower.size() && lower[k] == '.') {  // schema.name
    ++k;
    name = word();
  }
  const bool reports = common::in_table(kReportingPragmas, name);
  if (!reports && !common::in_table(kValuePragmas, name)) return std::string_view::npos;
  skip_blanks();
  if (k < lower.size() && lower[k] == '(') {
    if (!reports) return std::string_view::npos;
    ++k;
    skip_blanks();
    const char quote = k < lower.size() && (lower[k] == '\'' || lower[k] == '"') ? lower[k++] : 0;
    if (word().empty()) return std::string_view::npos;
    if (quote && (k >= lower.size() || lower[k++] != quote)) return std::string_view::npos;
    skip_blanks();
    if (k >= lower.size() || lower[k++] != ')') return std::string_view::npos;
    skip_blanks();
  }
  if (k < lower.size() && lower[k] != ';') return std::string_view::npos;
  return k;
}

// The words a statement that only reads starts with.
bool effects_free_start(std::string_view word) {
  return word == "select" || word == "with" || word == "values" || word == "explain" || word == "show" ||
         word == "describe" || word == "desc";
}

bool printing_dot(std::string_view text) {
  const std::size_t end = text.find_first_of(" \t\n");
  if (!common::in_table(kPrintingDots, text.substr(0, end))) return false;
  // One command: its arguments are table names or patterns, never a second command.
  return end == std::string_view::npos || text.find_first_of("\n;.", end) == std::string_view::npos;
}

// Words of a server's statements that change its databases, settings or sessions, or reach its files and
// programs, beside the ones above.
constexpr std::array<std::string_view, 24> kServerForbidden{
    "copy",   "grant",    "revoke",  "truncate",  "set",     "call",     "do",    "lock",
    "notify", "listen",   "load",    "handler",   "prepare", "execute",  "flush", "kill",
    "reset",  "shutdown", "install", "uninstall", "rename",  "optimize", "purge", "infile"};

// The server's own stores of account secrets: password hashes (md5 ones log in as they stand), the passwords of
// foreign servers, and MySQL's system schema, which also keeps the replication password.
constexpr std::array<std::string_view, 6> kCredentialStores{"pg_authid",        "pg_shadow", "pg_user_mapping",
                                                            "pg_user_mappings", "mysql",     "authentication_string"};

// What may stand before "(" in a query that only reads: keywords and type names, and functions that compute from
// what the query reads (aggregates, text, numbers, dates, JSON, sizes). Any other name may be a function that writes.
constexpr std::array<std::string_view, 85> kBeforeParenthesis{"select",
                                                              "from",
                                                              "where",
                                                              "and",
                                                              "or",
                                                              "not",
                                                              "in",
                                                              "exists",
                                                              "any",
                                                              "all",
                                                              "some",
                                                              "values",
                                                              "over",
                                                              "filter",
                                                              "within",
                                                              "as",
                                                              "join",
                                                              "on",
                                                              "using",
                                                              "by",
                                                              "having",
                                                              "union",
                                                              "intersect",
                                                              "except",
                                                              "lateral",
                                                              "when",
                                                              "then",
                                                              "else",
                                                              "with",
                                                              "numeric",
                                                              "decimal",
                                                              "varchar",
                                                              "char",
                                                              "interval",
                                                              "timestamp",
                                                              "count",
                                                              "sum",
                                                              "avg",
                                                              "min",
                                                              "max",
                                                              "coalesce",
                                                              "nullif",
                                                              "greatest",
                                                              "least",
                                                              "lower",
                                                              "upper",
                                                              "length",
                                                              "char_length",
                                                              "trim",
                                                              "substring",
                                                              "substr",
                                                              "concat",
                                                              "concat_ws",
                                                              "left",
                                                              "right",
                                                              "round",
                                                              "floor",
                                                              "ceil",
                                                              "abs",
                                                              "now",
                                                              "date_trunc",
                                                              "date_part",
                                                              "extract",
                                                              "to_char",
                                                              "cast",
                                                              "string_agg",
                                                              "array_agg",
                                                              "json_agg",
                                                              "jsonb_agg",
                                                              "row_to_json",
                                                              "to_json",
                                                              "jsonb_pretty",
                                                              "row_number",
                                                              "rank",
                                                              "dense_rank",
                                                              "version",
                                                              "current_database",
                                                              "database",
                                                              "pg_size_pretty",
                                                              "pg_database_size",
                                                              "pg_relation_size",
                                                              "pg_total_relation_size",
                                                              "group_concat",
                                                              "ifnull",
                                                              "date_format"};

}  // namespace

namespace {

constexpr std::array<std::string_view, 5> kDuckdbReaders{"read_csv", "read_csv_auto", "read_parquet", "read_json",
                                                         "read_json_auto"};

// Past one literal text at `k`, or npos. A text built by functions (concat, substr) could name any path.
std::size_t past_text(std::string_view lower, std::size_t k) {
  if (k >= lower.size() || lower[k] != '\'') return std::string_view::npos;
  const std::size_t end = lower.find('\'', k + 1);
  return end == std::string_view::npos ? end : lower.find_first_not_of(" \t\n", end + 1);
}

// A reader's first argument: one literal text or a list of them, followed by its options or its close.
bool reader_files_literal(std::string_view lower, std::size_t open) {
  std::size_t k = lower.find_first_not_of(" \t\n", open + 1);
  if (k != std::string_view::npos && lower[k] == '[') {
    do {
      k = past_text(lower, lower.find_first_not_of(" \t\n", k + 1));
    } while (k != std::string_view::npos && lower[k] == ',');
    if (k == std::string_view::npos || lower[k] != ']') return false;
    k = lower.find_first_not_of(" \t\n", k + 1);
  } else {
    k = past_text(lower, k);
  }
  return k != std::string_view::npos && (lower[k] == ',' || lower[k] == ')');
}

// Statements of a database server's query language that only read: those of read_only_sql, SHOW and DESCRIBE, with
// none of the words that change the server and no call but of kBeforeParenthesis; no client command.
bool read_only_statements(std::string_view text, bool duckdb) {
  const std::string lower = common::ascii_lower(text);
  if (lower.find_first_not_of(" \t\n;") == std::string::npos || lower.find('\\') != std::string::npos) return false;
  // duckdb's $$…$$ and $tag$…$tag$ are texts too, a table's path among them, that no quote marks.
  if (duckdb && lower.find('$') != std::string::npos) return false;
  bool statement_start = true;
  for (std::size_t k = 0; k < lower.size();) {
    if (!sql_word_char(lower[k])) {
      if (lower[k] == ';') statement_start = true;
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < lower.size() && sql_word_char(lower[end])) ++end;
    const std::string_view word = std::string_view(lower).substr(k, end - k);
    if (common::in_table(kForbidden, word) || common::in_table(kServerForbidden, word) ||
        common::in_table(kCredentialStores, word))
      return false;
    if (statement_start && !effects_free_start(word)) return false;
    const std::size_t next = lower.find_first_not_of(" \t\n", end);
    if (next != std::string::npos && lower[next] == '(' && !common::in_table(kBeforeParenthesis, word) &&
        !(duckdb && common::in_table(kDuckdbReaders, word) && reader_files_literal(lower, next)))
      return false;
    statement_start = false;
    k = end;
  }
  return true;
}

}  // namespace

bool read_only_server_sql(std::string_view text) { return read_only_statements(text, false); }

bool read_only_duckdb_sql(std::string_view text) { return read_only_statements(text, true); }

bool read_only_sql(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  if (text.starts_with('.')) return printing_dot(text);
  const std::string lower = common::ascii_lower(text);
  bool statement_start = true;
  for (std::size_t k = 0; k < lower.size();) {
    if (!sql_word_char(lower[k])) {
      if (lower[k] == ';') statement_start = true;
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < lower.size() && sql_word_char(lower[end])) ++end;
    const std::string_view word = std::string_view(lower).substr(k, end - k);
    if (statement_start && word == "pragma") {
      k = reporting_pragma_end(lower, end);
      if (k == std::string_view::npos) return false;
      continue;
    }
    if (common::in_table(kForbidden, word)) return false;
    if (statement_start && word != "select" && word != "with" && word != "values" && word != "explain") return false;
    statement_start = false;
    k = end;
  }
  // A line starting with a dot later on is a client command of its own.
  return lower.find("\n.") == std::string::npos;
}

}  // namespace vantro::policy_core
