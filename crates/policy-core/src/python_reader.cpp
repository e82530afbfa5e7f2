#include "python_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>

#include "effect_words.hpp"
#include "number_literal.hpp"

namespace vantro::policy_core {
// Named apart from the other readers' helpers, which share its unity batch.
namespace python_reading {
namespace {

enum class K : std::uint8_t { name, string, number, op, end };

struct Tok {
  K kind;
  std::string text;  // a string's body, escapes kept
};

using Toks = std::vector<Tok>;

bool one_of(std::string_view w, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}
bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

bool tokenize(std::string_view t, Toks& out, bool nested);

// The end of the string whose quote starts at `at`; npos when unclosed.
std::size_t string_end(std::string_view t, std::size_t at, std::string_view quote) {
  for (std::size_t k = at + quote.size(); k < t.size(); ++k) {
    if (t[k] == '\\') ++k;
    else if (t.substr(k, quote.size()) == quote) return k;
    else if (quote.size() == 1 && (t[k] == '\n' || t[k] == '\r')) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// An f-string's text as the expression it is: its literal pieces joined to its fields, each field read as code.
bool f_string(std::string_view body, Toks& out) {
  out.push_back({K::op, "("});
  std::string literal;
  for (std::size_t k = 0; k < body.size(); ++k) {
    const char c = body[k];
    if ((c == '{' || c == '}') && k + 1 < body.size() && body[k + 1] == c) {
      literal += c;
      ++k;
      continue;
    }
    if (c == '}') return false;
    if (c != '{') {
      literal += c;
      continue;
    }
    // The field runs to its closing brace; a conversion (!r) or a format (:>8) ends its expression.
    int depth = 0;
    std::size_t end = k + 1, expr_end = std::string_view::npos;
    for (; end < body.size(); ++end) {
      const char d = body[end];
      if (d == '\'' || d == '"') {
        const std::size_t close = body.find(d, end + 1);
        if (close == std::string_view::npos) return false;
        end = close;
      } else if (d == '(' || d == '[' || d == '{') {
        ++depth;
      } else if (d == ')' || d == ']' || (d == '}' && depth > 0)) {
        --depth;
      } else if (d == '}') {
        break;
      } else if (depth == 0 && expr_end == std::string_view::npos &&
                 ((d == '!' && end + 1 < body.size() && body[end + 1] != '=') ||
                  (d == ':' && (end + 1 >= body.size() || body[end + 1] != '=')))) {
        expr_end = end;
      }
    }
    if (end >= body.size()) return false;
    if (expr_end == std::string_view::npos) expr_end = end;
    // A field nested in the format after ":" is code again; a plain format holds none of it.
    if (body.substr(expr_end, end - expr_end).find('{') != std::string_view::npos) return false;
    std::string_view expr = body.substr(k + 1, expr_end - k - 1);
    if (expr.ends_with("=") && !expr.ends_with("==") && !expr.ends_with("!=") && !expr.ends_with("<=") &&
        !expr.ends_with(">="))
      expr.remove_suffix(1);
    out.push_back({K::string, literal});
    literal.clear();
    out.push_back({K::op, "+"});
    out.push_back({K::op, "("});
    const std::size_t before = out.size();
    if (!tokenize(expr, out, true) || out.size() == before) return false;
    out.push_back({K::op, ")"});
    out.push_back({K::op, "+"});
    k = end;
  }
  out.push_back({K::string, literal});
  out.push_back({K::op, ")"});
  return true;
}

constexpr std::string_view kOps3[] = {"**=", "//=", ">>=", "<<=", "..."};
constexpr std::string_view kOps2[] = {
    "==", "!=", "<=", ">=", "**", "//", "->", ":=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<", ">>"};

// Python's tokens, a logical line's end as its own; none for characters beyond ASCII outside strings (names are
// normalised), a backslash that continues nothing, or a decorator.
bool tokenize(std::string_view t, Toks& out, bool nested) {
  int depth = 0;
  for (std::size_t k = 0; k < t.size();) {
    const char c = t[k];
    // Python reads a lone carriage return as a line's end, a comment's too.
    if (c == '\n' || c == '\r' || c == ';') {
      if (depth == 0 && !nested && !out.empty() && out.back().kind != K::end) out.push_back({K::end, ""});
      ++k;
      continue;
    }
    if (c == ' ' || c == '\t') {
      ++k;
      continue;
    }
    if (c == '#') {
      const std::size_t end = std::min(t.find_first_of("\r\n", k), t.size());
      // A coding declaration makes Python decode the text as another one than read here (utf-7 hides lines).
      if (t.substr(k, end - k).find("coding") != std::string_view::npos) return false;
      k = end;
      continue;
    }
    if (c == '\\') {
      if (t.substr(k, 2) != "\\\n") return false;
      k += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    std::string prefix;
    std::size_t at = k;
    if (name_start(c)) {
      std::size_t end = k;
      while (end < t.size() && name_char(t[end])) ++end;
      prefix = std::string(t.substr(k, end - k));
      std::string lower = prefix;
      for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      const bool is_prefix = one_of(lower, {"r", "b", "u", "f", "rb", "br", "fr", "rf"});
      // Another prefix (a template string's t) may hold code in its text.
      if (!is_prefix && end < t.size() && (t[end] == '\'' || t[end] == '"')) return false;
      if (!is_prefix || end >= t.size() || (t[end] != '\'' && t[end] != '"')) {
        out.push_back({K::name, prefix});
        k = end;
        continue;
      }
      for (char& ch : prefix) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      at = end;
    }
    if (t[at] == '\'' || t[at] == '"') {
      const char q = t[at];
      const std::string_view quote = t.substr(at, 3) == std::string(3, q) ? t.substr(at, 3) : t.substr(at, 1);
      const std::size_t end = string_end(t, at, quote);
      if (end == std::string_view::npos) return false;
      const std::string_view body = t.substr(at + quote.size(), end - at - quote.size());
      if (prefix.find('f') != std::string::npos) {
        if (!f_string(body, out)) return false;
      } else {
        out.push_back({K::string, std::string(body)});
      }
      k = end + quote.size();
      continue;
    }
    if ((c >= '0' && c <= '9') || (c == '.' && k + 1 < t.size() && t[k + 1] >= '0' && t[k + 1] <= '9')) {
      const std::size_t end = number_literal_end(t, c == '.' ? k + 1 : k, false);
      if (end == std::string_view::npos) return false;
      out.push_back({K::number, std::string(t.substr(k, end - k))});
      k = end;
      continue;
    }
    std::string_view op;
    for (auto o : kOps3)
      if (t.substr(k, 3) == o) op = o;
    if (op.empty())
      for (auto o : kOps2)
        if (t.substr(k, 2) == o) op = o;
    if (op.empty()) {
      if (std::string_view("()[]{},:.+-*/%<>=&|^~").find(c) == std::string_view::npos) return false;
      op = t.substr(k, 1);
    }
    if (op == "(" || op == "[" || op == "{") ++depth;
    if (op == ")" || op == "]" || op == "}") --depth;
    out.push_back({K::op, std::string(op)});
    k += op.size();
  }
  if (!nested && !out.empty() && out.back().kind != K::end) out.push_back({K::end, ""});
  return true;
}

// What each module offers that only parses, computes or prints, dotted below it ("path.join").
const std::map<std::string_view, std::string_view>& libraries() {
  static const std::map<std::string_view, std::string_view> m = {
      {"json", "load loads dumps dump JSONDecodeError"},
      {"sys",
       "argv version version_info platform stdin stdout stderr exit maxsize byteorder executable implementation "
       "hexversion getdefaultencoding prefix base_prefix path"},
      {"re",
       "compile search match fullmatch findall finditer sub subn split escape I M S X IGNORECASE MULTILINE DOTALL "
       "VERBOSE"},
      {"tomllib", "load loads TOMLDecodeError"},
      {"math",
       "sqrt ceil floor log log2 log10 exp pi e inf nan isclose prod fsum gcd isnan isinf trunc comb factorial fabs "
       "pow "
       "hypot"},
      {"collections", "Counter defaultdict OrderedDict namedtuple deque"},
      {"csv", "reader DictReader writer DictWriter Sniffer"},
      {"hashlib", "sha256 sha1 md5 sha512 blake2b"},
      {"base64", "b64encode b64decode urlsafe_b64encode urlsafe_b64decode"},
      {"datetime", "datetime date time timedelta timezone"},
      {"textwrap", "dedent indent wrap fill shorten"},
      {"statistics", "mean median mode stdev pstdev variance quantiles fmean"},
      {"platform", "python_version python_implementation system machine release"},
      {"itertools",
       "chain groupby islice count product permutations combinations accumulate zip_longest takewhile dropwhile "
       "pairwise repeat"},
      {"functools", "reduce cmp_to_key"},
      {"operator", "itemgetter add mul"},
      {"pprint", "pprint pformat pp"},
      {"struct", "unpack pack calcsize unpack_from iter_unpack"},
      {"ast",
       "parse walk dump literal_eval get_docstring iter_child_nodes unparse FunctionDef AsyncFunctionDef ClassDef "
       "Import ImportFrom Call Name Attribute Constant Assign Expr Module Return"},
      {"string", "ascii_letters ascii_lowercase ascii_uppercase digits punctuation"},
      {"difflib", "unified_diff ndiff SequenceMatcher get_close_matches"},
      {"fnmatch", "fnmatch filter"},
      {"shlex", "split quote join"},
      {"unicodedata", "name category normalize"},
      {"heapq", "nlargest nsmallest heappush heappop heapify"},
      {"bisect", "bisect bisect_left bisect_right insort"},
      {"zlib", "crc32 adler32 compress decompress"},
      {"binascii", "hexlify unhexlify crc32"},
      {"decimal", "Decimal"},
      {"fractions", "Fraction"},
      {"keyword", "kwlist iskeyword"},
      {"yaml", "safe_load safe_load_all safe_dump YAMLError"},
      {"glob", "glob iglob escape"},
      {"os",
       "listdir walk getcwd sep linesep name cpu_count getenv environ environ.get path.join path.exists path.isfile "
       "path.isdir path.basename path.dirname path.splitext path.getsize path.getmtime path.relpath path.normpath "
       "path.sep"},
      {"pathlib", "Path"},
      {"pandas",
       "read_csv read_json read_parquet read_excel DataFrame Series concat merge to_datetime to_numeric isna notna NA "
       "NaT Timestamp Timedelta date_range cut qcut crosstab pivot_table get_dummies"},
      {"xml.etree.ElementTree", "parse fromstring tostring ParseError"},
      {"h5py", "File"},
  };
  return m;
}

// What a member does beyond computing: reads the path it is given, lists a folder, reads the environment, or is a
// value that may only be shown (sys.path: changed, it is where the next import is found).
enum class Use : std::uint8_t { plain, reads_file, lists_folder, value_only, environment, reads_frame, reads_hdf5 };
Use use_of(std::string_view full) {
  if (full == "xml.etree.ElementTree.parse") return Use::reads_file;
  if (full == "h5py.File") return Use::reads_hdf5;
  if (one_of(full, {"pandas.read_csv", "pandas.read_json", "pandas.read_parquet", "pandas.read_excel"}))
    return Use::reads_frame;
  if (one_of(full, {"glob.glob", "glob.iglob", "os.listdir", "os.walk"})) return Use::lists_folder;
  if (one_of(full, {"os.getenv", "os.environ", "os.environ.get"})) return Use::environment;
  if (full == "sys.path") return Use::value_only;
  return Use::plain;
}

// Names that reach code, the interpreter or the machine from any object they are looked up on.
bool denied(std::string_view w) {
  return one_of(w, {"eval", "exec", "compile", "getattr", "setattr", "delattr", "globals", "locals", "vars",
                    "breakpoint", "help", "license", "input", "modules", "system", "popen", "environ", "getenv",
                    "builtins", "importlib", "subprocess", "shutil", "socket", "ctypes", "io", "codecs", "pickle",
                    "marshal", "memoryview", "gi_frame", "cr_frame", "ag_frame", "gi_code", "f_globals", "f_locals",
                    "f_builtins", "f_back", "f_code", "tb_frame", "tb_next", "os", "sys", "posix", "spawn", "fork",
                    "kill", "unlink", "rmtree", "rmdir", "startfile", "exec_module", "load_module", "loader",
                    // Format strings look attributes up by name.
                    "format", "format_map"});
}

// Builtins that only compute or print.
bool plain_builtin(std::string_view w) {
  return one_of(w, {"print",
                    "len",
                    "sorted",
                    "sum",
                    "min",
                    "max",
                    "isinstance",
                    "issubclass",
                    "type",
                    "repr",
                    "ascii",
                    "enumerate",
                    "zip",
                    "range",
                    "dict",
                    "list",
                    "set",
                    "frozenset",
                    "tuple",
                    "str",
                    "int",
                    "float",
                    "bool",
                    "bytes",
                    "abs",
                    "round",
                    "any",
                    "all",
                    "map",
                    "filter",
                    "reversed",
                    "hex",
                    "oct",
                    "bin",
                    "chr",
                    "ord",
                    "divmod",
                    "pow",
                    "hash",
                    "id",
                    "iter",
                    "next",
                    "callable",
                    "dir",
                    "slice",
                    "None",
                    "True",
                    "False",
                    "Exception",
                    "ValueError",
                    "KeyError",
                    "TypeError",
                    "IndexError",
                    "OSError",
                    "StopIteration",
                    "AttributeError",
                    "FileNotFoundError",
                    "ZeroDivisionError",
                    "ImportError",
                    "ModuleNotFoundError",
                    "RuntimeError",
                    "NameError",
                    "UnicodeDecodeError"});
}

bool keyword(std::string_view w) {
  return one_of(
      w, {"for", "in",   "if",    "elif",     "else", "while",  "and",     "or",     "not", "is",  "lambda", "with",
          "as",  "pass", "break", "continue", "try",  "except", "finally", "return", "def", "del", "assert", "raise"});
}

// The attributes a module's own name may carry.
bool plain_dunder(std::string_view w) { return one_of(w, {"__name__", "__version__", "__file__", "__doc__"}); }

// A Path's calls that change the file system, or lead out of the folder the Path was made from.
bool path_escape(std::string_view w) {
  return one_of(w, {"write_text",  "write_bytes", "touch",    "mkdir",    "rename",        "replace",   "symlink_to",
                    "hardlink_to", "chmod",       "lchmod",   "parent",   "parents",       "resolve",   "absolute",
                    "expanduser",  "home",        "cwd",      "joinpath", "with_name",     "with_stem", "with_suffix",
                    "readlink",    "relative_to", "anchor",   "root",     "with_segments", "link_to",   "copy",
                    "copy_into",   "move",        "move_into"});
}

bool read_mode(std::string_view m) { return one_of(m, {"r", "rb", "rt", "br", "tr"}); }

// How a frame is read or shown; none names where it comes from or goes to (storage_options, buf, con, engine).
bool frame_option(std::string_view w) {
  return one_of(w, {"sep",        "delimiter", "header",   "names",        "index_col",   "usecols",  "dtype",
                    "nrows",      "skiprows",  "encoding", "na_values",    "thousands",   "decimal",  "comment",
                    "low_memory", "orient",    "lines",    "sheet_name",   "columns",     "index",    "indent",
                    "na_rep",     "max_rows",  "max_cols", "float_format", "date_format", "tablefmt", "parse_dates",
                    "ascending",  "keep",      "dropna",   "normalize",    "sort"});
}

// A frame's methods that write it somewhere other than a file, and those that evaluate text or draw.
bool frame_escape(std::string_view w) {
  return one_of(w, {"to_clipboard", "to_sql", "to_gbq", "to_hdf", "query", "plot", "savefig", "hist", "boxplot"});
}

// A frame's methods that write it to a file, or give its text when given none.
bool frame_writer(std::string_view w) {
  return one_of(w, {"to_csv", "to_json", "to_parquet", "to_excel", "to_markdown", "to_html", "to_string", "to_latex",
                    "to_xml", "to_feather", "to_pickle", "to_stata", "to_orc"});
}

// A frame's methods that call another of its methods by the name given as text.
bool by_name_dispatch(std::string_view w) {
  return one_of(w, {"apply", "applymap", "map", "pipe", "agg", "aggregate", "transform"});
}

class Reader {
 public:
  explicit Reader(Toks toks, const std::vector<std::string>* argv) : v_(std::move(toks)), argv_(argv) {
    // A Path's calls that write carry names other objects use too: denied once pathlib is in the code at all.
    uses_path_ =
        std::any_of(v_.begin(), v_.end(), [](const Tok& t) { return t.kind == K::name && t.text == "pathlib"; });
  }

  std::optional<PythonReads> read() {
    if (!bind() || !imports() || !check()) return std::nullopt;
    // The module of the machine imported and put to none of its listed uses is code of another kind.
    if (os_imported_ && !os_used_) return std::nullopt;
    const auto plain = [](const std::string& p) { return p.empty() || p.find_first_of("\\\n") != std::string::npos; };
    if (std::any_of(out_.files.begin(), out_.files.end(), plain) ||
        std::any_of(out_.folders.begin(), out_.folders.end(), plain) ||
        std::any_of(out_.listed.begin(), out_.listed.end(), plain))
      return std::nullopt;
    return std::move(out_);
  }

 private:
  bool is(std::size_t k, K kind, std::string_view text = {}) const {
    return k < v_.size() && v_[k].kind == kind && (text.empty() || v_[k].text == text);
  }
  bool op(std::size_t k, std::string_view o) const { return is(k, K::op, o); }
  bool attribute(std::size_t k) const { return k > 0 && op(k - 1, "."); }

  // The index past the bracket opened at `k`, or npos.
  std::size_t close_of(std::size_t k) const {
    int depth = 0;
    for (; k < v_.size(); ++k) {
      if (op(k, "(") || op(k, "[") || op(k, "{")) ++depth;
      else if ((op(k, ")") || op(k, "]") || op(k, "}")) && --depth == 0) return k + 1;
    }
    return std::string::npos;
  }

  void bound_name(const std::string& n) { ++binds_[n]; }

  // Every name the code binds: assignment and loop targets, `as`, lambda and def parameters.
  bool bind() {
    std::size_t start = 0;
    int depth = 0;
    bool header = false;
    for (std::size_t k = 0; k < v_.size(); ++k) {
      const Tok& t = v_[k];
      if (k == start && t.kind == K::name)
        header = one_of(t.text, {"for", "if", "elif", "else", "while", "with", "try", "except", "finally", "def"});
      if (t.kind == K::end) {
        start = k + 1;
        depth = 0;
        continue;
      }
      if (op(k, "(") || op(k, "[") || op(k, "{")) ++depth;
      if (op(k, ")") || op(k, "]") || op(k, "}")) --depth;
      if (depth == 0 && header && op(k, ":")) {
        start = k + 1;
        header = false;
        continue;
      }
      if (t.kind == K::op && depth == 0 &&
          one_of(t.text, {"=", "+=", "-=", "*=", "/=", "//=", "%=", "**=", "|=", "&=", "^=", ">>=", "<<="})) {
        // The targets since the statement's start or the last "=": names, tuples and subscripts, no attribute.
        std::size_t first = k;
        while (first > start && !op(first - 1, "=")) --first;
        int inner = 0;
        std::vector<bool> indexes;  // per open bracket, whether it holds a subscript's index
        for (std::size_t j = first; j < k; ++j) {
          if (op(j, "(") || op(j, "[")) {
            ++inner;
            indexes.push_back(op(j, "[") && j > first && (is(j - 1, K::name) || op(j - 1, ")") || op(j - 1, "]")));
          }
          if ((op(j, ")") || op(j, "]")) && !indexes.empty()) {
            --inner;
            indexes.pop_back();
          }
          // An attribute is a target also inside a tuple or list of targets: (json.loads, x) = ...
          if (op(j, ".") && std::find(indexes.begin(), indexes.end(), true) == indexes.end()) return false;
          const bool subscript_next = op(j + 1, "[") || op(j + 1, "(") || op(j + 1, ".");
          const bool in_subscript = inner > 0 && !(op(first, "(") || op(first, "["));
          if (is(j, K::name) && !subscript_next && !in_subscript && (j == 0 || !op(j - 1, "."))) {
            bound_name(v_[j].text);
            if (one_of(t.text, {"="}) && is(k + 1, K::name, "lambda")) callable_.insert(v_[j].text);
          }
        }
      }
      if (op(k, ":=") && is(k - 1, K::name)) bound_name(v_[k - 1].text);
      if (is(k, K::name, "for") && !attribute(k)) {
        std::size_t j = k + 1;
        for (; j < v_.size() && !is(j, K::name, "in"); ++j) {
          if (is(j, K::name)) bound_name(v_[j].text);
          else if (!op(j, ",") && !op(j, "(") && !op(j, ")")) return false;
        }
        if (j == v_.size()) return false;
        for_in_[k] = j;
      }
      if (is(k, K::name, "as") && is(k + 1, K::name)) bound_name(v_[k + 1].text);
      if (is(k, K::name, "lambda") || is(k, K::name, "def")) {
        std::size_t j = k + 1;
        if (v_[k].text == "def") {
          if (!is(j, K::name) || !op(j + 1, "(")) return false;
          bound_name(v_[j].text);
          callable_.insert(v_[j].text);
          j += 2;
        }
        for (; j < v_.size() && !op(j, ":") && !op(j, ")"); ++j) {
          if (is(j, K::name)) bound_name(v_[j].text);
          else if (!op(j, ",")) return false;
        }
        if (v_[k].text == "def" && !(op(j, ")") && op(j + 1, ":"))) return false;
      }
    }
    // A local of a builtin's, a module's or open's name would make their uses here mean another thing.
    for (const auto& [name, count] : binds_)
      if (plain_builtin(name) || name == "open" || denied(name) || name.starts_with("__")) return false;
    return true;
  }

  // A path whose every piece is a literal: texts joined by +, or by os.path.join. Gives the index past it.
  std::optional<std::string> known_path(std::size_t& k) const {
    std::string path;
    for (;;) {
      if (is(k, K::string)) {
        path += v_[k].text;
        ++k;
      } else if (auto word = argument_word(k)) {
        path += *word;
        k += 6;
      } else if (is(k, K::name) && module_of(v_[k].text) == "os" && op(k + 1, ".") && is(k + 2, K::name, "path") &&
                 op(k + 3, ".") && is(k + 4, K::name, "join") && op(k + 5, "(")) {
        os_used_ = true;
        std::size_t j = k + 6;
        std::string joined;
        for (;;) {
          auto piece = known_path(j);
          if (!piece) return std::nullopt;
          joined = piece->starts_with("/") || joined.empty() ? *piece
                   : joined.ends_with("/")                   ? joined + *piece
                                                             : joined + "/" + *piece;
          if (op(j, ")")) break;
          if (!op(j, ",")) return std::nullopt;
          ++j;
        }
        path += joined;
        k = j + 1;
      } else {
        return std::nullopt;
      }
      if (!op(k, "+")) return path;
      ++k;
    }
  }

  // sys.argv[N] at k, as the word the run passed: only while every use of argv is such a read, since a pop,
  // a del or an alias would shift what an index names.
  std::optional<std::string> argument_word(std::size_t k) const {
    if (!argv_ || !argv_read_at(k)) return std::nullopt;
    const std::string& digits = v_[k + 4].text;
    if (digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const std::size_t n = std::stoul(digits);
    if (n >= argv_->size()) return std::nullopt;
    for (std::size_t j = 0; j < v_.size(); ++j)
      if (is(j, K::name, "argv") && !(j >= 2 && argv_read_at(j - 2) && !is(j - 3, K::name, "del"))) return std::nullopt;
    return (*argv_)[n];
  }
  bool argv_read_at(std::size_t k) const {
    return is(k, K::name) && !attribute(k) && module_of(v_[k].text) == "sys" && op(k + 1, ".") &&
           is(k + 2, K::name, "argv") && op(k + 3, "[") && is(k + 4, K::number) && op(k + 5, "]");
  }

  // A name bound once, as the only target of a loop over a folder's listing here: the folder.
  std::optional<std::string> listed_name(std::size_t k) const {
    if (!is(k, K::name)) return std::nullopt;
    const auto found = listed_.find(v_[k].text);
    if (found == listed_.end() || binds_.at(v_[k].text) != 1) return std::nullopt;
    return found->second;
  }

  std::string_view module_of(const std::string& name) const {
    const auto found = aliases_.find(name);
    return found == aliases_.end() ? std::string_view{} : std::string_view(found->second);
  }

  // open(PATH[, MODE][, encoding=...]) at k (on "open"); the index past it, or npos.
  std::size_t open_call(std::size_t k) {
    if (!op(k + 1, "(")) return std::string::npos;
    std::size_t at = k + 2;
    if (auto folder = listed_name(at)) {
      out_.folders.push_back(*folder);
      ++at;
    } else if (auto path = known_path(at)) {
      out_.files.push_back(*path);
    } else {
      return std::string::npos;
    }
    if (op(at, ",") && is(at + 1, K::string)) {
      if (!read_mode(v_[at + 1].text)) return std::string::npos;
      at += 2;
    }
    while (op(at, ",") && is(at + 1, K::name) && op(at + 2, "=") && is(at + 3, K::string) &&
           one_of(v_[at + 1].text, {"encoding", "errors", "newline", "mode"})) {
      if (v_[at + 1].text == "mode" && !read_mode(v_[at + 3].text)) return std::string::npos;
      at += 4;
    }
    return op(at, ")") ? at + 1 : std::string::npos;
  }

  // The listing a loop at `k` ("in" of a for) walks, when it is a folder's: sorted(glob.glob(P)), os.listdir(P),
  // Path(P).glob(...) and the like.
  std::optional<std::string> listing_at(std::size_t k) const {
    if (is(k, K::name, "sorted") && op(k + 1, "(")) k += 2;
    if (!is(k, K::name)) return std::nullopt;
    std::size_t j = k;
    const std::string m = member_at(j);
    if (m == "glob.glob" || m == "glob.iglob" || m == "os.listdir") {
      if (!op(j, "(")) return std::nullopt;
      ++j;
      auto path = known_path(j);
      if (!path) return std::nullopt;
      return m == "os.listdir" ? std::nullopt : std::optional<std::string>(glob_folder(*path));
    }
    if (m == "pathlib.Path" && op(j, "(")) {
      ++j;
      auto path = known_path(j);
      if (path && op(j, ")") && op(j + 1, ".") && is(j + 2, K::name) &&
          one_of(v_[j + 2].text, {"glob", "rglob", "iterdir"}))
        return path;
    }
    return std::nullopt;
  }

  // The folder a glob pattern looks below: its pieces up to the first that matches; none with "..".
  static std::string glob_folder(const std::string& pattern) {
    const std::size_t wild = pattern.find_first_of("*?[");
    if (wild == std::string::npos) return pattern;
    const std::size_t slash = pattern.rfind('/', wild);
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : pattern.substr(0, slash);
  }

  // The module member named from `k` (an alias, or a name imported from a module): "os.path.join", with `k` moved
  // past it; empty when it is neither.
  std::string member_at(std::size_t& k) const {
    const auto imported = imported_.find(v_[k].text);
    if (imported != imported_.end()) {
      ++k;
      return imported->second;
    }
    const auto alias = aliases_.find(v_[k].text);
    if (alias == aliases_.end()) return {};
    const std::string_view members = libraries().at(alias->second);
    std::string dotted;
    std::size_t best = 0, j = k + 1;
    std::string best_name;
    while (op(j, ".") && is(j + 1, K::name)) {
      dotted += (dotted.empty() ? "" : ".") + v_[j + 1].text;
      j += 2;
      if (effects::in_list(members, dotted)) {
        best = j;
        best_name = dotted;
      }
    }
    if (best == 0) return {};
    k = best;
    return alias->second + "." + best_name;
  }

  // A module's member by its full name ("os.path.join").
  static bool listed_member(std::string_view full) {
    for (const auto& [module, members] : libraries())
      if (full.size() > module.size() && full.starts_with(module) && full[module.size()] == '.' &&
          effects::in_list(members, full.substr(module.size() + 1)))
        return true;
    return false;
  }

  // import A[.B] [as X], ...; from A[.B] import N [as X], ...
  bool import_statement(std::size_t& k) {
    const bool from = v_[k].text == "from";
    ++k;
    for (;;) {
      std::string dotted;
      std::size_t first = k;
      while (is(k, K::name)) {
        if (v_[k].text == "import" || v_[k].text == "as") break;
        dotted += v_[k].text;
        ++k;
        if (!op(k, ".")) break;
        dotted += '.';
        ++k;
      }
      if (dotted.empty() || dotted.ends_with(".")) return false;
      const bool library = libraries().contains(dotted);
      const std::string top = v_[first].text;
      if (!library && libraries().contains(top))
        return false;  // a submodule not listed: os.path is reached as a member
      std::string as_path = dotted;
      std::replace(as_path.begin(), as_path.end(), '.', '/');
      if (!library) out_.project.push_back(as_path);
      if (from) {
        if (!is(k, K::name, "import")) return false;
        for (++k;;) {
          if (!is(k, K::name)) return false;
          const std::string name = v_[k].text;
          std::string bound = name;
          ++k;
          if (is(k, K::name, "as") && is(k + 1, K::name)) {
            bound = v_[k + 1].text;
            k += 2;
          }
          if (library) {
            if (!listed_member(dotted + "." + name)) return false;
            imported_[bound] = dotted + "." + name;
            os_imported_ = os_imported_ || dotted == "os";
          } else {
            // The project's function by a builtin's name is called where the builtin would be.
            if (plain_builtin(bound) || bound == "open") return false;
            project_names_.insert(bound);
          }
          if (!op(k, ",")) return true;
          ++k;
        }
      }
      std::string bound = top;
      if (is(k, K::name, "as") && is(k + 1, K::name)) {
        bound = v_[k + 1].text;
        k += 2;
      } else if (library && dotted != top) {
        return false;  // import xml.etree.ElementTree binds xml: reached only with as
      }
      if (library) aliases_[bound] = dotted;
      else project_names_.insert(bound);
      os_imported_ = os_imported_ || dotted == "os";
      if (!op(k, ",")) return true;
      ++k;
    }
  }

  // The import statements first, so that uses before them in the text (a comprehension's loop) are known; then the
  // loops over folders' listings.
  bool imports() {
    for (std::size_t k = 0; k < v_.size();) {
      if ((is(k, K::name, "import") || is(k, K::name, "from")) && (k == 0 || is(k - 1, K::end) || op(k - 1, ":"))) {
        const std::size_t at = k;
        if (!import_statement(k)) return false;
        import_end_[at] = k;
        continue;
      }
      ++k;
    }
    for (const auto& [at, in] : for_in_)
      if (in == at + 2)
        if (auto folder = listing_at(in + 1)) listed_[v_[at + 1].text] = *folder;
    return true;
  }

  // The innermost open call's function: print's arguments are only shown.
  bool inside_print() const { return !calls_.empty() && calls_.back() == "print"; }

  bool check() {
    for (std::size_t k = 0; k < v_.size();) {
      const Tok& t = v_[k];
      if (t.kind == K::op) {
        // A call of what an expression gives: the function is any one.
        if (t.text == "(" && k > 0 &&
            (op(k - 1, ")") || op(k - 1, "]") || is(k - 1, K::string) || is(k - 1, K::number)))
          return false;
        if (uses_path_ && (t.text == "/" || t.text == "/=")) return false;
        if (t.text == "(" || t.text == "[" || t.text == "{")
          calls_.push_back(t.text == "(" && k > 0 && is(k - 1, K::name) ? v_[k - 1].text : std::string());
        else if ((t.text == ")" || t.text == "]" || t.text == "}") && !calls_.empty()) calls_.pop_back();
        ++k;
        continue;
      }
      if (t.kind != K::name) {
        ++k;
        continue;
      }
      const std::string& n = t.text;
      if (attribute(k)) {
        // A listed path's own open() for reading, as open(path) is taken: a file below the listed folder.
        if (n == "open" && op(k + 1, "(") && !attribute(k - 2))
          if (auto folder = listed_name(k - 2)) {
            std::size_t at = k + 2;
            if (is(at, K::string) && read_mode(v_[at].text)) ++at;
            if (!op(at, ")")) return false;
            out_.folders.push_back(*folder);
            k = at + 1;
            continue;
          }
        if (denied(n) || n == "open" || (n.starts_with("_") && !plain_dunder(n) && n != "_asdict" && n != "_fields") ||
            (uses_path_ && path_escape(n)))
          return false;
        // Files opened here are read-only; what else has a write (an ElementTree's, to a path) writes a file.
        if ((n == "write" || n == "writelines") && !standard_stream(k - 2)) return false;
        if (uses_pandas() && !frame_attribute(k)) return false;
        // A Path's patterns that climb out of its folder reach any file.
        if (uses_path_ && (n == "glob" || n == "rglob") &&
            !(op(k + 1, "(") && is(k + 2, K::string) && op(k + 3, ")") &&
              v_[k + 2].text.find("..") == std::string::npos && !v_[k + 2].text.starts_with("/")))
          return false;
        ++k;
        continue;
      }
      if (denied(n) && !aliases_.contains(n)) return false;
      if (const auto end = import_end_.find(k); end != import_end_.end()) {
        k = end->second;
        continue;
      }
      // A keyword argument's name.
      if (op(k + 1, "=") && !calls_.empty()) {
        ++k;
        continue;
      }
      if (keyword(n)) {
        ++k;
        continue;
      }
      if (n == "open") {
        k = open_call(k);
        if (k == std::string::npos) return false;
        continue;
      }
      if (n == "__name__") {
        ++k;
        continue;
      }
      if (n.starts_with("__")) return false;
      if (aliases_.contains(n) || imported_.contains(n)) {
        if (!library_use(k)) return false;
        continue;
      }
      if (project_names_.contains(n)) {
        // The project's module runs as it would under python -m; here its values are only shown.
        if (!inside_print()) return false;
        std::size_t j = k + 1;
        for (; op(j, ".") && is(j + 1, K::name); j += 2)
          if (denied(v_[j + 1].text) || (v_[j + 1].text.starts_with("_") && !plain_dunder(v_[j + 1].text)))
            return false;
        if (!op(j, ",") && !op(j, ")")) return false;
        k = j;
        continue;
      }
      if (binds_.contains(n)) {
        if (op(k + 1, "(") && !callable_.contains(n)) return false;
        ++k;
        continue;
      }
      // A class is the constructor of its objects, a file's opens any path in any mode: type's answer is only
      // named, shown or compared, never handed to what calls it.
      if (n == "type" && !shown_type(k)) return false;
      if (plain_builtin(n)) {
        ++k;
        continue;
      }
      return false;
    }
    return true;
  }

  bool uses_pandas() const {
    return std::any_of(aliases_.begin(), aliases_.end(), [](const auto& a) { return a.second == "pandas"; }) ||
           std::any_of(imported_.begin(), imported_.end(),
                       [](const auto& i) { return i.second.starts_with("pandas."); });
  }

  // Literal options from `k` (on a "," or the call's "("): NAME=VALUE with a frame_option name and a literal value or
  // list of them. Gives the index past them, or npos.
  std::size_t frame_options(std::size_t k) const {
    while ((op(k, ",") || op(k, "(")) && is(k + 1, K::name) && op(k + 2, "=") && frame_option(v_[k + 1].text)) {
      k += 3;
      const auto literal = [&](std::size_t j) {
        return is(j, K::string) || is(j, K::number) || is(j, K::name, "True") || is(j, K::name, "False") ||
               is(j, K::name, "None");
      };
      if (literal(k)) {
        ++k;
        continue;
      }
      if (!op(k, "[")) return std::string::npos;
      for (++k; literal(k);)
        if (!op(++k, ",")) break;
        else ++k;
      if (!op(k, "]")) return std::string::npos;
      ++k;
    }
    return k;
  }

  // A method of what may be a data frame, on the name at `k`: its writers take a literal path (or none, and give
  // the text); what dispatches by name is never given the name of a writer or of what evaluates text.
  bool frame_attribute(std::size_t k) {
    const std::string& n = v_[k].text;
    if (frame_escape(n)) return false;
    if (by_name_dispatch(n) && op(k + 1, "(")) {
      const std::size_t end = close_of(k + 1);
      if (end == std::string::npos) return false;
      for (std::size_t j = k + 2; j < end; ++j)
        if (is(j, K::string) && (v_[j].text.starts_with("to_") || v_[j].text.starts_with("_") ||
                                 frame_escape(v_[j].text) || by_name_dispatch(v_[j].text) || denied(v_[j].text)))
          return false;
      return true;
    }
    if (!frame_writer(n)) return true;
    // Named but not called here, a writer is handed to what calls it with any path (df.pipe(DataFrame.to_csv, p)).
    if (!op(k + 1, "(")) return false;
    if (op(k + 2, ")")) return true;
    std::size_t j = k + 1;
    if (is(j + 1, K::string) || (is(j + 1, K::name) && !op(j + 2, "="))) {
      ++j;
      const auto path = known_path(j);
      if (!path || path->find("://") != std::string::npos) return false;
      out_.writes.push_back(*path);
    }
    j = frame_options(j);
    return j != std::string::npos && op(j, ")");
  }

  // sys.stdout, sys.stderr or their buffer ending at `k`: a local of such a name may be any file.
  bool standard_stream(std::size_t k) const {
    if (!is(k, K::name)) return false;
    const std::string& n = v_[k].text;
    if (n == "buffer" && k >= 2 && op(k - 1, ".")) return standard_stream(k - 2);
    if (!one_of(n, {"stdout", "stderr"})) return false;
    if (attribute(k)) return k >= 2 && is(k - 2, K::name) && module_of(v_[k - 2].text) == "sys";
    const auto imported = imported_.find(n);
    return imported != imported_.end() && imported->second == "sys." + n && !binds_.contains(n);
  }

  bool shown_type(std::size_t k) const {
    if (!op(k + 1, "(")) return false;
    const std::size_t c = close_of(k + 1);
    if (c == std::string::npos) return false;
    if (op(c, ".")) return is(c + 1, K::name, "__name__");
    if (op(c, "==") || op(c, "!=") || is(c, K::name, "is")) return true;
    return (op(c, ")") || op(c, ",")) && !calls_.empty() && one_of(calls_.back(), {"print", "str", "repr"});
  }

  // A module member's use at k: reads and listings of known paths, environment reads by plain names.
  bool library_use(std::size_t& k) {
    const std::size_t at = k;
    const std::string m = member_at(k);
    if (m.empty()) return false;  // a module handed on, or a member not listed
    if (m.starts_with("os.")) os_used_ = true;
    const Use use = use_of(m);
    if (m == "pathlib.Path") {
      uses_path_ = true;
      if (!op(k, "(")) return false;
      std::size_t j = k + 1;
      if (auto folder = listed_name(j)) {
        out_.folders.push_back(*folder);
        ++j;
      } else if (auto path = known_path(j)) {
        out_.files.push_back(*path);
      } else {
        return false;
      }
      if (!op(j, ")")) return false;
      calls_.push_back("Path");
      k = k + 1;
      return true;
    }
    switch (use) {
      case Use::plain: return true;
      case Use::value_only:
        // Shown, counted, copied or walked: never handed where it could be changed, nor a method of it called.
        if (op(k, ".")) return false;
        if (at > 0 && is(at - 1, K::name, "in")) return true;
        return (op(k, ")") || op(k, ",")) && !calls_.empty() &&
               one_of(calls_.back(),
                      {"print", "len", "sorted", "list", "tuple", "set", "str", "repr", "join", "enumerate"});
      case Use::environment: {
        // os.environ.get('NAME'), os.environ['NAME'], os.getenv('NAME'): one variable named here.
        const bool subscript = m == "os.environ";
        if (!op(k, subscript ? "[" : "(") || !is(k + 1, K::string)) return false;
        const std::string& name = v_[k + 1].text;
        if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
                                std::string::npos)
          return false;
        out_.variables.push_back(name);
        if (subscript) {
          if (!op(k + 2, "]")) return false;
          k += 3;
        } else {
          calls_.push_back(m);
          k += 2;
        }
        return true;
      }
      case Use::reads_frame: {
        // A literal path here: pandas fetches addresses (https://, s3://) itself.
        if (!op(k, "(")) return false;
        std::size_t j = k + 1;
        auto path = known_path(j);
        if (!path || path->find("://") != std::string::npos) return false;
        out_.files.push_back(*path);
        calls_.push_back(m);
        j = frame_options(j);
        if (j == std::string::npos || !op(j, ")")) return false;
        k = j;
        return true;
      }
      case Use::reads_hdf5: {
        // h5py.File(PATH, 'r'): any other mode writes, and a driver= (ros3) reads from an address.
        if (!op(k, "(")) return false;
        std::size_t j = k + 1;
        auto path = known_path(j);
        if (!path || !op(j, ",")) return false;
        if (is(j + 1, K::name, "mode") && op(j + 2, "=")) j += 2;
        if (!is(j + 1, K::string) || v_[j + 1].text != "r" || !op(j + 2, ")")) return false;
        out_.files.push_back(*path);
        calls_.push_back(m);
        k = j + 2;
        return true;
      }
      case Use::reads_file:
      case Use::lists_folder: {
        if (!op(k, "(")) return false;
        std::size_t j = k + 1;
        auto path = known_path(j);
        // glob's root_dir and dir_fd move the listing elsewhere: only recursive= is taken.
        if (!path) return false;
        if (op(j, ",") && is(j + 1, K::name, "recursive") && op(j + 2, "=") && is(j + 3, K::name)) j += 4;
        if (!op(j, ")")) return false;
        if (use == Use::reads_file) out_.files.push_back(*path);
        else if (path->find("..") != std::string::npos && m.starts_with("glob.")) return false;
        else out_.listed.push_back(m.starts_with("glob.") ? glob_folder(*path) : *path);
        calls_.push_back(m);
        k = j;
        return true;
      }
    }
    return false;
  }

  Toks v_;
  PythonReads out_;
  std::map<std::string, int> binds_;
  std::set<std::string> callable_;
  std::map<std::size_t, std::size_t> for_in_;      // a for's index -> its in's
  std::map<std::size_t, std::size_t> import_end_;  // an import statement's first index -> the index past it
  std::map<std::string, std::string> aliases_;     // bound name -> library
  std::map<std::string, std::string> imported_;    // bound name -> library.member
  std::map<std::string, std::string> listed_;      // loop name -> the folder it walks
  std::set<std::string> project_names_;
  const std::vector<std::string>* argv_;  // the words the run passes, when each is known
  std::vector<std::string> calls_;        // per open bracket, the name called with it
  bool uses_path_ = false;
  bool os_imported_ = false;
  mutable bool os_used_ = false;
};

}  // namespace
}  // namespace python_reading

std::optional<PythonReads> read_python_code(std::string_view code, const std::vector<std::string>* argv) {
  python_reading::Toks toks;
  if (!python_reading::tokenize(code, toks, false)) return std::nullopt;
  return python_reading::Reader(std::move(toks), argv).read();
}

}  // namespace vantro::policy_core
