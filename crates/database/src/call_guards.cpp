// The functions a read-only statement may not call, and the PostgreSQL lexer that finds the names a
// statement calls. A read-only transaction stops writes to tables, but these reach past it: they signal
// other sessions, reload the configuration, read or write the server's files, make large objects or
// replication slots, take session locks, reset statistics, open other connections, or run a statement
// given as text (which no guard here could read).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "guards.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::database {
namespace {

using namespace std::string_view_literals;

constexpr std::array kPostgresNames{
    "pg_terminate_backend"sv,
    "pg_cancel_backend"sv,
    "pg_reload_conf"sv,
    "pg_rotate_logfile"sv,
    "pg_promote"sv,
    "pg_stat_file"sv,
    "pg_switch_wal"sv,
    "pg_switch_xlog"sv,
    "pg_start_backup"sv,
    "pg_stop_backup"sv,
    "pg_notify"sv,
    "pg_import_system_collations"sv,
    "pg_logdir_ls"sv,
    "set_config"sv,
    "loread"sv,
    "lowrite"sv,
    "query_to_xml"sv,
    "query_to_xmlschema"sv,
    "query_to_xml_and_xmlschema"sv,
    "ts_stat"sv,
    "ts_rewrite"sv,
    "pg_log_backend_memory_contexts"sv,
    "pg_drop_replication_slot"sv,
    "pg_replication_slot_advance"sv,
};
constexpr std::array kPostgresPrefixes{
    "pg_read_"sv,
    "pg_ls_"sv,
    "pg_file_"sv,
    "lo_"sv,
    "dblink"sv,
    "pg_advisory_"sv,
    "pg_try_advisory_"sv,
    "pg_stat_reset"sv,
    "pg_stat_statements_reset"sv,
    "pg_backup_"sv,
    "pg_create_"sv,
    "pg_copy_"sv,
    "pg_logical_"sv,
    "pg_replication_origin_"sv,
    "pg_wal_replay_"sv,
};
constexpr std::array kMysqlNames{
    "load_file"sv, "get_lock"sv, "release_lock"sv,    "release_all_locks"sv, "sys_exec"sv,         "sys_eval"sv,
    "sys_get"sv,   "sys_set"sv,  "master_pos_wait"sv, "source_pos_wait"sv,   "master_gtid_wait"sv,
};

bool listed(std::string_view name, std::span<const std::string_view> names,
            std::span<const std::string_view> prefixes) {
  return std::find(names.begin(), names.end(), name) != names.end() ||
         std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

bool ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '$'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A U&"..." identifier's text with its \XXXX and \+XXXXXX escapes decoded, or nothing when one is malformed.
std::optional<std::string> decode_unicode_escapes(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      out += raw[i++];
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '\\') {
      out += '\\';
      i += 2;
      continue;
    }
    const bool wide = i + 1 < raw.size() && raw[i + 1] == '+';
    const std::size_t digits = wide ? 6 : 4, from = i + (wide ? 2 : 1);
    if (from + digits > raw.size()) return std::nullopt;
    char32_t cp = 0;
    for (std::size_t k = from; k < from + digits; ++k) {
      const int v = hex_value(raw[k]);
      if (v < 0) return std::nullopt;
      cp = cp * 16 + static_cast<char32_t>(v);
    }
    common::append_utf8(out, cp);
    i = from + digits;
  }
  return out;
}

// The words of a PostgreSQL statement as the server reads them, with each "(" and "." as a word of its own:
// literals of every kind dropped, comments (nested ones too) dropped, unquoted names folded to lower case,
// quoted ones as written. Nothing when the statement holds a Unicode-escaped name with a UESCAPE clause
// (which this reading does not follow) or a malformed escape. With `plain_escapes`, backslashes escape in plain string
// literals too, as on a server whose standard_conforming_strings is off.
class PostgresWords {
 public:
  PostgresWords(std::string_view s, bool plain_escapes) : s_(s), plain_escapes_(plain_escapes) {}

  std::optional<std::vector<std::string>> read() {
    while (i_ < s_.size()) {
      if (!step()) return std::nullopt;
    }
    return std::move(words_);
  }

 private:
  bool step() {
    const char c = s_[i_];
    if (c == '-' && next_is('-')) {
      const auto lf = s_.find('\n', i_);
      i_ = lf == std::string_view::npos ? s_.size() : lf + 1;
    } else if (c == '/' && next_is('*')) {
      skip_block_comment();
    } else if (c == '\'') {
      skip_string(plain_escapes_);
    } else if (c == '"') {
      words_.push_back(quoted_identifier());
    } else if (c == '$' && !(i_ + 1 < s_.size() && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9')) {
      skip_dollar_quote();
    } else if (ident_start(c)) {
      return word();
    } else {
      if (c == '(' || c == '.') words_.emplace_back(1, c);
      ++i_;
    }
    return true;
  }

  bool next_is(char c) const { return i_ + 1 < s_.size() && s_[i_ + 1] == c; }

  void skip_block_comment() {
    int depth = 0;
    while (i_ < s_.size()) {
      if (s_.compare(i_, 2, "/*") == 0) {
        ++depth;
        i_ += 2;
      } else if (s_.compare(i_, 2, "*/") == 0) {
        i_ += 2;
        if (--depth == 0) return;
      } else {
        ++i_;
      }
    }
  }

  // From the opening quote at i_; a doubled quote stays inside.
  void skip_string(bool backslash_escapes) {
    ++i_;
    while (i_ < s_.size()) {
      if (backslash_escapes && s_[i_] == '\\') {
        i_ += 2;
      } else if (s_[i_] == '\'') {
        if (!next_is('\'')) {
          ++i_;
          return;
        }
        i_ += 2;
      } else {
        ++i_;
      }
    }
  }

  std::string quoted_identifier() {
    std::string out;
    ++i_;
    while (i_ < s_.size()) {
      if (s_[i_] == '"') {
        if (!next_is('"')) {
          ++i_;
          break;
        }
        ++i_;
      }
      out += s_[i_++];
    }
    return common::ascii_lower(out);
  }

  // "$tag$ ... $tag$", or a lone "$" (an operator character) when no tag follows.
  void skip_dollar_quote() {
    std::size_t j = i_ + 1;
    while (j < s_.size() && s_[j] != '$' && ident_char(s_[j])) ++j;
    if (j >= s_.size() || s_[j] != '$') {
      ++i_;
      return;
    }
    const std::string_view tag = s_.substr(i_, j - i_ + 1);
    const auto end = s_.find(tag, j + 1);
    i_ = end == std::string_view::npos ? s_.size() : end + tag.size();
  }

  // A name, or the prefix of a literal (E'...', U&'...', U&"...", B'...', X'...', N'...').
  bool word() {
    std::size_t j = i_;
    while (j < s_.size() && ident_char(s_[j])) ++j;
    const std::string name = common::ascii_lower(s_.substr(i_, j - i_));
    if (name == "u" && j + 1 < s_.size() && s_[j] == '&' && (s_[j + 1] == '"' || s_[j + 1] == '\'')) {
      i_ = j + 1;
      if (s_[i_] == '\'') {
        skip_string(false);
        return true;
      }
      const std::size_t raw_at = i_;
      std::string raw = quoted_identifier();
      // Decoded from the text as written: folding happened before decoding would alter escapes' hex digits.
      auto decoded = decode_unicode_escapes(raw_text(raw_at));
      if (!decoded || followed_by_uescape()) return false;
      words_.push_back(common::ascii_lower(*decoded));
      return true;
    }
    i_ = j;
    if (i_ < s_.size() && s_[i_] == '\'' && (name == "e" || name == "b" || name == "x" || name == "n")) {
      skip_string(name == "e" || plain_escapes_);
      return true;
    }
    words_.push_back(name);
    return true;
  }

  // The body of the quoted identifier that opens at `at`, doubled quotes kept single.
  std::string raw_text(std::size_t at) const {
    std::string out;
    for (std::size_t k = at + 1; k < s_.size(); ++k) {
      if (s_[k] == '"') {
        if (k + 1 < s_.size() && s_[k + 1] == '"') {
          out += '"';
          ++k;
          continue;
        }
        break;
      }
      out += s_[k];
    }
    return out;
  }

  bool followed_by_uescape() const {
    std::size_t k = i_;
    while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t' || s_[k] == '\n' || s_[k] == '\r')) ++k;
    return common::ascii_lower(s_.substr(k, 7)) == "uescape";
  }

  std::string_view s_;
  bool plain_escapes_;
  std::size_t i_ = 0;
  std::vector<std::string> words_;
};

// Whether the word at `at` calls a listed function: a name just before "(" (looking past a schema:
// "pg_catalog . f (" names f), or a name just after "." (the server reads "(7).f", and "t.f" for a row t,
// as "f(7)" and "f(t)").
bool calls_listed(const std::vector<std::string>& words, std::size_t at) {
  const std::string& name = words[at];
  if (name == "(" || name == "." || !has_outside_effect(SqlDialect::Postgres, name)) return false;
  return (at + 1 < words.size() && words[at + 1] == "(") || (at > 0 && words[at - 1] == ".");
}

}  // namespace

bool has_outside_effect(SqlDialect dialect, std::string_view name) {
  if (dialect == SqlDialect::Mysql) return listed(name, kMysqlNames, {});
  return listed(name, kPostgresNames, kPostgresPrefixes);
}

tool_api::ToolError outside_effect_refusal(std::string_view name) {
  return tool_api::ToolError::invalid_arguments(fmt::format(
      "{}() has effects that a read-only transaction neither stops nor undoes (other sessions, settings, server "
      "files, large objects, locks, other connections or statements given as text) and is refused",
      common::utf8_lossy(name)));
}

std::expected<void, tool_api::ToolError> check_postgres_calls(std::string_view sql) {
  for (bool plain_escapes : {false, true}) {
    auto words = PostgresWords(sql, plain_escapes).read();
    if (!words) {
      return std::unexpected(tool_api::ToolError::invalid_arguments(
          "Unicode-escaped names with a UESCAPE clause or a malformed escape are refused: the functions they call "
          "cannot be checked"));
    }
    for (std::size_t i = 0; i < words->size(); ++i)
      if (calls_listed(*words, i)) return std::unexpected(outside_effect_refusal((*words)[i]));
  }
  return {};
}

}  // namespace vantro::database
