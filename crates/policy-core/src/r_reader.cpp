#include "r_reader.hpp"

#include <cstdint>
#include <set>

#include "effect_words.hpp"

namespace vantro::policy_core {
namespace r_reading {
namespace {

enum class RK : std::uint8_t { name, string, number, op, end };

struct RTok {
  RK kind;
  std::string text;
};

// Appended rather than constructed from a view: that constructor, cloned for this file, would be what the link
// checks beside it in the same unity batch call on every path too.
std::string r_text(std::string_view v) {
  std::string s;
  s.append(v.data(), v.size());
  return s;
}

bool r_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'; }
bool r_name_char(char c) { return r_name_start(c) || (c >= '0' && c <= '9') || c == '_'; }

// Operators longest first; `%op%` is read apart.
constexpr std::string_view kROps[] = {"<<-", "->>", ":::", "|>", "::", "<-", "->", "<=", ">=", "==", "!=", "&&",
                                      "||",  "+",   "-",   "*",  "/",  "^",  "<",  ">",  "=",  "!",  "&",  "|",
                                      "~",   "?",   ":",   "$",  "@",  "(",  ")",  "[",  "]",  "{",  "}",  ","};

// Strings with an escape, raw strings, backticks and any text outside plain ASCII are not read.
bool tokenize_r(std::string_view t, std::vector<RTok>& out) {
  for (std::size_t k = 0; k < t.size();) {
    const char c = t[k];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++k;
    } else if (c == '\n' || c == ';') {
      out.push_back({RK::end, {}});
      ++k;
    } else if (c == '#') {
      while (k < t.size() && t[k] != '\n') ++k;
    } else if (c == '"' || c == '\'') {
      // Only the escapes of layout and quotes: \x, \u and octal ones could spell any text.
      std::string body;
      for (++k; k < t.size() && t[k] != c; ++k) {
        if (t[k] != '\\') {
          body += t[k];
          continue;
        }
        if (++k == t.size()) return false;
        const char e = t[k];
        if (e == 'n') body += '\n';
        else if (e == 't') body += '\t';
        else if (e == '"' || e == '\'' || e == '\\') body += e;
        else return false;
      }
      if (k == t.size()) return false;
      out.push_back({RK::string, std::move(body)});
      ++k;
    } else if ((c >= '0' && c <= '9') || (c == '.' && k + 1 < t.size() && t[k + 1] >= '0' && t[k + 1] <= '9')) {
      const std::size_t start = k;
      while (k < t.size() &&
             (r_name_char(t[k]) || ((t[k] == '+' || t[k] == '-') && (t[k - 1] == 'e' || t[k - 1] == 'E'))))
        ++k;
      out.push_back({RK::number, r_text(t.substr(start, k - start))});
    } else if (r_name_start(c)) {
      const std::size_t start = k;
      while (k < t.size() && r_name_char(t[k])) ++k;
      if (k < t.size() && (t[k] == '"' || t[k] == '\'')) return false;
      out.push_back({RK::name, r_text(t.substr(start, k - start))});
    } else if (c == '%') {
      const std::size_t close = t.find('%', k + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view op = t.substr(k, close - k + 1);
      if (op != "%%" && op != "%/%" && op != "%in%") return false;
      out.push_back({RK::op, r_text(op)});
      k = close + 1;
    } else {
      std::string_view found;
      for (std::string_view o : kROps)
        if (t.substr(k).starts_with(o)) {
          found = o;
          break;
        }
      if (found.empty()) return false;
      out.push_back({RK::op, r_text(found)});
      k += found.size();
    }
  }
  return true;
}

// Functions that only compute, format or print what they are given.
constexpr std::string_view kRComputing =
    "print summary head tail str nrow ncol NROW NCOL length mean median sd var cor quantile IQR sum prod min max "
    "range round signif floor ceiling abs sqrt exp log log2 log10 cumsum table prop.table xtabs unique duplicated "
    "sort order rev which which.max which.min subset with aggregate colMeans rowMeans colSums rowSums t cat paste "
    "paste0 format formatC sprintf nchar toupper tolower trimws substr substring strsplit sub gsub grepl "
    "startsWith endsWith c list data.frame matrix cbind rbind merge factor levels nlevels dim unlist names "
    "colnames rownames class typeof is.na is.null is.numeric is.character numeric character integer as.numeric "
    "as.integer as.character as.logical as.Date Sys.Date Sys.time difftime seq seq_len seq_along rep ifelse any "
    "all identical setdiff union intersect complete.cases na.omit cut invisible stopifnot message stop "
    "writeLines ";
// Readers of a data file; their file is named by a literal path.
constexpr std::string_view kRReaders = "read.csv read.csv2 read.delim read.table readLines ";
// Their options that only shape what is parsed.
constexpr std::string_view kRReaderOptions =
    "header sep quote dec fill comment.char na.strings colClasses nrows skip check.names strip.white "
    "blank.lines.skip stringsAsFactors encoding fileEncoding row.names col.names n warn ok skipNul ";
constexpr std::string_view kRConstants =
    "TRUE FALSE T F NULL NA NA_integer_ NA_real_ NA_character_ Inf NaN pi letters LETTERS month.name month.abb ";
constexpr std::string_view kRPackages = "base stats utils ";

class RReader {
 public:
  explicit RReader(std::vector<RTok> toks) : v_(std::move(toks)) {}

  std::optional<RReads> read() {
    std::vector<char> open;  // per open bracket: 'c' a call, 'p' a group, 'b' an index, '{' a block
    for (std::size_t k = 0; k < v_.size(); ++k) {
      const RTok& t = v_[k];
      if (t.kind == RK::op && !operator_at(k, open)) return std::nullopt;
      if (t.kind == RK::name && !name_at(k)) return std::nullopt;
      // Only a name is called: a string, an index or a call's result may be any function.
      if (t.kind != RK::name && t.kind != RK::op && op(k + 1, "(")) return std::nullopt;
      if ((op(k, ")") || op(k, "]") || op(k, "}")) && op(k + 1, "(")) return std::nullopt;
      if (t.kind == RK::string && op(k + 1, "=")) return std::nullopt;
    }
    return std::move(out_);
  }

 private:
  bool is(std::size_t k, RK kind, std::string_view text = {}) const {
    return k < v_.size() && v_[k].kind == kind && (text.empty() || v_[k].text == text);
  }
  bool op(std::size_t k, std::string_view o) const { return is(k, RK::op, o); }
  bool boundary(std::size_t k) const {
    return k == std::string::npos || is(k, RK::end) || op(k, "{") || op(k, "(") || op(k, ",") || op(k, "}");
  }

  bool operator_at(std::size_t k, std::vector<char>& open) {
    const std::string& o = v_[k].text;
    if (o == "<<-" || o == "->" || o == "->>" || o == ":::" || o == "?" || o == "@") return false;
    if (o == "(") open.push_back(k > 0 && is(k - 1, RK::name) && !keyword(v_[k - 1].text) ? 'c' : 'p');
    else if (o == "[") open.push_back('b');
    else if (o == "{") open.push_back('{');
    else if (o == ")" || o == "]" || o == "}") {
      if (open.empty()) return false;
      open.pop_back();
    } else if (o == "::") {
      // base::f, stats::f, utils::f of a listed function only.
      return k > 0 && is(k - 1, RK::name) && effects::in_list(kRPackages, v_[k - 1].text) && is(k + 1, RK::name) &&
             (effects::in_list(kRComputing, v_[k + 1].text) || effects::in_list(kRReaders, v_[k + 1].text));
    } else if (o == "<-" || (o == "=" && (open.empty() || open.back() != 'c'))) {
      if (!open.empty() && open.back() == 'b') return false;
      return assignment_target(k);
    }
    return true;
  }

  static bool keyword(std::string_view n) { return n == "if" || n == "for" || n == "while" || n == "function"; }

  // name <- or name$field <-; a replacement call (names(d) <- ...) or an index is not read.
  bool assignment_target(std::size_t k) {
    if (k == 0 || !is(k - 1, RK::name)) return false;
    std::size_t first = k - 1;
    while (first >= 2 && op(first - 1, "$") && is(first - 2, RK::name)) first -= 2;
    if (!boundary(first == 0 ? std::string::npos : first - 1)) return false;
    const std::string& name = v_[first].text;
    // A binding of a function's name would make its calls here run what was bound.
    if (first + 1 == k && (effects::in_list(kRComputing, name) || effects::in_list(kRReaders, name) ||
                           name == "library" || name == "require" || name.starts_with(".")))
      return false;
    return true;
  }

  bool name_at(std::size_t k) {
    const std::string& n = v_[k].text;
    if (n == "function" || n == "while" || n == "repeat") return false;
    if (k > 0 && op(k - 1, "$")) return !op(k + 1, "(");
    if (op(k + 1, "::")) return true;
    if (!op(k + 1, "(") || n == "if" || n == "for") {
      if (n == "for" && !(op(k + 1, "(") && is(k + 2, RK::name) && is(k + 3, RK::name, "in"))) return false;
      return true;
    }
    if (effects::in_list(kRReaders, n)) return reader_call(k);
    if (n == "library" || n == "require")
      return (is(k + 2, RK::name) || is(k + 2, RK::string)) && effects::in_list(kRPackages, v_[k + 2].text) &&
             op(k + 3, ")");
    if (!effects::in_list(kRComputing, n)) return false;
    const auto args = arguments(k + 1);
    if (!args) return false;
    if (n == "cat" && named(*args, "file")) return false;
    // A model frame calls its na.action, by a function's name too.
    for (const auto& a : *args)
      if (a.name == "na.action" && !(a.end == a.start + 1 && is(a.start, RK::name, "na.omit"))) return false;
    // writeLines' second word is where it writes, and its name may be shortened.
    if (n == "writeLines")
      for (std::size_t a = 0; a < args->size(); ++a)
        if ((a > 0 && (*args)[a].name.empty()) ||
            !((*args)[a].name.empty() || (*args)[a].name == "sep" || (*args)[a].name == "useBytes"))
          return false;
    if (n == "aggregate") return aggregate_call(*args);
    return true;
  }

  struct Arg {
    std::size_t start, end;  // tokens [start, end)
    std::string name;        // empty when positional
  };

  // The arguments of the call opened at `k`, split at its own commas.
  std::optional<std::vector<Arg>> arguments(std::size_t k) const {
    std::vector<Arg> out;
    int depth = 0;
    std::size_t start = k + 1;
    for (std::size_t j = k; j < v_.size(); ++j) {
      if (op(j, "(") || op(j, "[") || op(j, "{")) ++depth;
      const bool close = op(j, ")") || op(j, "]") || op(j, "}");
      if (close) --depth;
      if ((depth == 1 && op(j, ",")) || (depth == 0 && close)) {
        if (j > start || op(j, ",")) {
          Arg a{start, j, {}};
          if (j > start + 1 && is(start, RK::name) && op(start + 1, "=")) {
            a.name = v_[start].text;
            a.start = start + 2;
          }
          out.push_back(a);
        }
        start = j + 1;
        if (depth == 0) return out;
      }
    }
    return std::nullopt;
  }
  static bool named(const std::vector<Arg>& args, std::string_view name) {
    for (const auto& a : args)
      if (a.name == name) return true;
    return false;
  }

  // read.csv("data/x.csv", header = TRUE): a literal file and options from the list.
  bool reader_call(std::size_t k) {
    const auto args = arguments(k + 1);
    if (!args || args->empty()) return false;
    std::optional<std::string> file;
    for (std::size_t a = 0; a < args->size(); ++a) {
      const Arg& arg = (*args)[a];
      const bool path = (a == 0 && arg.name.empty()) || arg.name == "file" || arg.name == "con";
      if (path) {
        if (file || arg.end != arg.start + 1 || !is(arg.start, RK::string)) return false;
        file = v_[arg.start].text;
      } else if (!arg.name.empty() && !effects::in_list(kRReaderOptions, arg.name)) {
        return false;
      }
    }
    // R reads a URL, a pipe's or the clipboard's text and the standard input by such names; ~ is the home.
    if (!file || file->empty() || file->find("://") != std::string::npos || file->starts_with("~") ||
        *file == "stdin" || file->starts_with("clipboard"))
      return false;
    out_.files.push_back(*file);
    return true;
  }

  // aggregate calls its FUN on the data: a listed function named as FUN, and no other function handed to it.
  bool aggregate_call(const std::vector<Arg>& args) const {
    bool fun = false;
    for (const auto& a : args) {
      const bool bare = a.end == a.start + 1 && is(a.start, RK::name);
      if (a.name == "FUN") {
        if (!bare || !effects::in_list(kRComputing, v_[a.start].text)) return false;
        fun = true;
      } else if (bare && !effects::in_list(kRComputing, v_[a.start].text) && !bound(v_[a.start].text)) {
        return false;
      }
    }
    return fun;
  }

  bool bound(const std::string& name) const {
    for (std::size_t k = 0; k + 1 < v_.size(); ++k)
      if (is(k, RK::name, name) && (op(k + 1, "<-") || op(k + 1, "=")) && boundary(k == 0 ? std::string::npos : k - 1))
        return true;
    return effects::in_list(kRConstants, name);
  }

  std::vector<RTok> v_;
  RReads out_;
};

}  // namespace
}  // namespace r_reading

std::optional<RReads> read_r_code(std::string_view code) {
  std::vector<r_reading::RTok> toks;
  if (!r_reading::tokenize_r(code, toks)) return std::nullopt;
  return r_reading::RReader(std::move(toks)).read();
}

}  // namespace vantro::policy_core
