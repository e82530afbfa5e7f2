// The read-only guards of the db tool: the first word of a statement, the MySQL file-export clauses and
// the Redis allow-list.
#include "guards.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::database {
namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Skips a quoted literal or identifier opened at `i`; returns the index after its closing quote.
std::size_t skip_quoted(std::string_view s, std::size_t i, bool backslash_escapes) {
  const char quote = s[i++];
  while (i < s.size()) {
    if (backslash_escapes && s[i] == '\\') {
      i += 2;
      continue;
    }
    if (s[i] == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

std::size_t skip_to_line_end(std::string_view s, std::size_t i) {
  std::size_t lf = s.find('\n', i);
  return lf == std::string_view::npos ? s.size() : lf + 1;
}

bool opens_dash_comment(std::string_view s, std::size_t i) {
  if (s.compare(i, 2, "--") != 0) return false;
  if (i + 2 >= s.size()) return true;
  unsigned char next = static_cast<unsigned char>(s[i + 2]);
  return next <= 0x20 || next == 0x7f;
}

// MySQL's executable comment "/*!NNNNN ...*/" and MariaDB's "/*M!NNNNN ...*/": the length of the opener
// with its version digits, or 0 for a plain comment. The digits are part of the opener, so
// "/*!50000INTO" still reads INTO as a word.
std::size_t executable_opener(std::string_view s, std::size_t i) {
  std::size_t j = i + 2;
  if (j < s.size() && s[j] == 'M' && j + 1 < s.size() && s[j + 1] == '!') {
    j += 2;
  } else if (j < s.size() && s[j] == '!') {
    j += 1;
  } else {
    return 0;
  }
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
  return j - i;
}

// The statement as MySQL's words: literals, identifiers and comments become one space each.
// The server runs an executable comment's body as code only when the comment's version is not above its
// own, and otherwise skips it as a comment that ends at the first "*/" (or later, past a nested "/*").
// When the two readings end the comment at different places, what follows cannot be checked: nullopt.
// Backslashes escape in quoted strings unless the server's sql_mode says NO_BACKSLASH_ESCAPES (or, for
// double quotes, ANSI_QUOTES, which makes them identifiers); the caller tries each way.
// With `calls`, "(" stays as a word of its own and a backtick-quoted name as the word it names (a
// double-quoted one too when double quotes do not escape, as under ANSI_QUOTES, where the server calls
// "get_lock"(...) as it calls get_lock(...)), so that the names a statement calls can be read off the words.
std::optional<std::string> mysql_token_text(std::string_view s, bool single_escapes, bool double_escapes,
                                            bool calls = false) {
  std::string out;
  out.reserve(s.size());
  bool in_executable = false;
  std::size_t executable_end = 0;  // where the comment reading ends it
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (in_executable && i > executable_end) return std::nullopt;
    if (in_executable && i == executable_end) {
      in_executable = false;
      out += ' ';
      i += 2;
    } else if (c == '\'' || (c == '"' && !(calls && !double_escapes))) {
      out += ' ';
      i = skip_quoted(s, i, c == '\'' ? single_escapes : double_escapes);
    } else if (c == '`' || c == '"') {
      const std::size_t end = skip_quoted(s, i, false);
      out += ' ';
      if (calls)
        for (char k : s.substr(i + 1, end > i + 1 ? end - i - 2 : 0))
          out += is_word_char(k) ? common::ascii_lower(k) : '_';
      i = end;
    } else if (c == '#' || opens_dash_comment(s, i)) {
      out += ' ';
      i = skip_to_line_end(s, i);
    } else if (s.compare(i, 2, "/*") == 0) {
      out += ' ';
      if (std::size_t opener = executable_opener(s, i)) {
        executable_end = std::min(s.find("*/", i + opener), s.size());
        if (s.substr(i + opener, executable_end - i - opener).find("/*") != std::string_view::npos) {
          return std::nullopt;
        }
        in_executable = true;
        i += opener;
      } else {
        std::size_t end = s.find("*/", i + 2);
        i = end == std::string_view::npos ? s.size() : end + 2;
      }
    } else if (calls && c == '(') {
      out += " ( ";
      ++i;
    } else {
      out += is_word_char(c) ? common::ascii_lower(c) : ' ';
      ++i;
    }
  }
  if (in_executable && executable_end < s.size()) return std::nullopt;
  return out;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

tool_api::ToolError invalid(std::string text) { return tool_api::ToolError::invalid_arguments(std::move(text)); }

bool parse_i64(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::string signed_text = negative ? '-' + std::string(digits) : std::string(digits);
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), out);
  return ec == std::errc() && end == signed_text.data() + signed_text.size();
}

std::expected<void, tool_api::ToolError> check_range(std::string_view command, const std::vector<std::string>& args,
                                                     std::uint64_t limit) {
  std::int64_t start = 0;
  std::int64_t stop = 0;
  if (!parse_i64(args[1], start)) return std::unexpected(invalid(fmt::format("{} start must be an integer", command)));
  if (!parse_i64(args[2], stop)) return std::unexpected(invalid(fmt::format("{} stop must be an integer", command)));
  bool ok =
      start >= 0 && stop >= start && static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start) + 1 <= limit;
  if (!ok) {
    return std::unexpected(
        invalid(fmt::format("{} range must be non-negative, ordered, and no larger than limit={}", command, limit)));
  }
  return {};
}

bool count_fits(std::string_view c, std::size_t n, std::uint64_t limit) {
  if (c == "GET" || c == "TYPE" || c == "TTL" || c == "PTTL") return n == 1;
  if (c == "HGET") return n == 2;
  if (c == "MGET" || c == "EXISTS") return n >= 1 && n <= std::min<std::uint64_t>(limit, 100);
  if (c == "LRANGE" || c == "ZRANGE") return n == 3;
  if (c == "DBSIZE") return n == 0;
  if (c == "INFO") return n <= 1;
  if (c == "SCAN") return n == 0 || n == 1 || n == 3;
  return n == 2 || n == 4;  // HSCAN, SSCAN, ZSCAN
}

}  // namespace

std::expected<std::string, tool_api::ToolError> check_read_only_sql(const std::optional<std::string>& sql) {
  if (!sql || common::is_unicode_blank(*sql)) return std::unexpected(invalid("sql is required for query"));
  // A server reads the text only up to a NUL: what follows would be dropped unseen or misread.
  if (sql->find('\0') != std::string::npos)
    return std::unexpected(invalid("sql holds a NUL character, which ends the statement for the server; remove it"));
  std::string_view trimmed = common::trim_unicode_white_space(*sql);
  std::string word;
  std::size_t i = 0;
  while (i < trimmed.size()) {
    char32_t cp = 0;
    std::size_t next = i + std::max<std::size_t>(1, common::decode_utf8(trimmed, i, cp));
    bool separator = cp == U'(' || common::is_unicode_white_space(cp);
    if (separator && !word.empty()) break;
    if (!separator) {
      for (std::size_t k = i; k < next; ++k) word += common::ascii_lower(trimmed[k]);
    }
    i = next;
  }
  if (word != "select" && word != "with" && word != "values") {
    return std::unexpected(invalid(fmt::format("query must begin with SELECT, WITH, or VALUES; got {}", word)));
  }
  return std::string(trimmed);
}

std::expected<void, tool_api::ToolError> check_mysql_outfile(std::string_view sql) {
  for (int mode = 0; mode < 4; ++mode) {
    std::optional<std::string> tokens = mysql_token_text(sql, (mode & 1) == 0, (mode & 2) == 0);
    if (!tokens) {
      return std::unexpected(
          invalid("MySQL executable comments that a quote or comment runs past are refused: the server may read "
                  "them either as code or as a comment"));
    }
    auto words = split_words(*tokens);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == "into" && (words[i + 1] == "outfile" || words[i + 1] == "dumpfile")) {
        return std::unexpected(invalid("MySQL INTO OUTFILE and INTO DUMPFILE are not read-only and are refused"));
      }
    }
  }
  return {};
}

std::expected<void, tool_api::ToolError> check_mysql_calls(std::string_view sql) {
  for (int mode = 0; mode < 4; ++mode) {
    std::optional<std::string> tokens = mysql_token_text(sql, (mode & 1) == 0, (mode & 2) == 0, true);
    if (!tokens) {
      return std::unexpected(
          invalid("MySQL executable comments that a quote or comment runs past are refused: the server may read "
                  "them either as code or as a comment"));
    }
    auto words = split_words(*tokens);
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i + 1] == "(" && has_outside_effect(SqlDialect::Mysql, words[i]))
        return std::unexpected(outside_effect_refusal(words[i]));
  }
  return {};
}

std::expected<void, tool_api::ToolError> check_text_field(std::string_view prefix, std::string_view field,
                                                          std::string_view value) {
  bool ok = !common::is_unicode_blank(value);
  for (std::size_t i = 0; ok && i < value.size();) {
    char32_t cp = 0;
    std::size_t length = common::decode_utf8(value, i, cp);
    i += std::max<std::size_t>(1, length);
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) ok = false;
  }
  if (ok) return {};
  return std::unexpected(
      invalid(fmt::format("{}.{} must be non-empty and contain no control characters", prefix, field)));
}

std::expected<RedisCommand, tool_api::ToolError> build_redis_command(std::string_view command,
                                                                     const std::vector<std::string>& args,
                                                                     std::uint64_t limit) {
  if (std::find(std::begin(kRedisAllowList), std::end(kRedisAllowList), command) == std::end(kRedisAllowList)) {
    return std::unexpected(invalid(fmt::format("Redis command {} is not in the read-only allowlist", command)));
  }
  if (args.size() > 100) return std::unexpected(invalid("redis_args cannot contain more than 100 items"));
  if (!count_fits(command, args.size(), limit)) {
    return std::unexpected(invalid(fmt::format("invalid argument count for Redis {}", command)));
  }
  RedisCommand out;
  out.parts.emplace_back(command);
  const std::string count = std::to_string(limit);
  if (command == "SCAN") {
    out.parts.push_back(args.empty() ? "0" : args[0]);
    if (args.size() == 3) {
      if (!common::ascii_iequals(args[1], "match")) {
        return std::unexpected(invalid("SCAN arguments must be [cursor] or [cursor, \"MATCH\", pattern]"));
      }
      out.parts.insert(out.parts.end(), {"MATCH", args[2]});
    }
    out.parts.insert(out.parts.end(), {"COUNT", count});
    return out;
  }
  if (command == "HSCAN" || command == "SSCAN" || command == "ZSCAN") {
    out.parts.insert(out.parts.end(), {args[0], args[1]});
    if (args.size() == 4) {
      if (!common::ascii_iequals(args[2], "match")) {
        return std::unexpected(
            invalid(fmt::format("{} arguments must be [key, cursor] or [key, cursor, \"MATCH\", pattern]", command)));
      }
      out.parts.insert(out.parts.end(), {"MATCH", args[3]});
    }
    out.parts.insert(out.parts.end(), {"COUNT", count});
    return out;
  }
  if (command == "LRANGE" || command == "ZRANGE") {
    if (auto ok = check_range(command, args, limit); !ok) return std::unexpected(std::move(ok.error()));
  }
  out.parts.insert(out.parts.end(), args.begin(), args.end());
  return out;
}

}  // namespace vantro::database
