#include "inline_code.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "number_literal.hpp"

namespace vantro::policy_core {
namespace {

using Tok = CodeToken;

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

bool one_of(std::string_view w, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}
bool one_of(std::string_view w, const std::vector<std::string_view>& list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// The body of a quoted string from `at` (the opening quote) with its escapes kept; npos when unclosed.
std::size_t string_end(std::string_view t, std::size_t at, std::string_view quote) {
  for (std::size_t k = at + quote.size(); k < t.size(); ++k) {
    if (t[k] == '\\') ++k;
    else if (t.substr(k, quote.size()) == quote) return k;
    else if (quote.size() == 1 && t[k] == '\n') return std::string_view::npos;
  }
  return std::string_view::npos;
}

// The end of the regular expression literal whose "/" is at `at`; npos when unclosed. A "/" or "[" inside a
// character class ends none or opens another (with the v flag), so such a pattern is not read.
std::size_t regex_end(std::string_view t, std::size_t at) {
  bool in_class = false;
  for (std::size_t k = at + 1; k < t.size(); ++k) {
    const char c = t[k];
    if (c == '\\') ++k;
    else if (c == '\n' || c == '\r' || (in_class && (c == '/' || c == '['))) return std::string_view::npos;
    else if (c == '[') in_class = true;
    else if (c == ']') in_class = false;
    else if (c == '/') return k;
  }
  return std::string_view::npos;
}

std::optional<std::vector<Tok>> tokenize(std::string_view t, bool python);

// A JavaScript template's text as the expression it is: ( `text` + ( field ) + `text` ... ).
bool template_fields(std::string_view body, std::vector<Tok>& out) {
  out.push_back({Tok::Kind::punct, "("});
  std::string literal;
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (body[k] == '\\') {
      literal += body.substr(k, 2);
      ++k;
      continue;
    }
    if (body.substr(k, 2) != "${") {
      literal += body[k];
      continue;
    }
    int depth = 0;
    std::size_t end = k + 2;
    for (; end < body.size(); ++end) {
      const char d = body[end];
      // A comment or a pattern in a field may hold the "}" or quote that ends it for node and not here.
      if (d == '`' || d == '/') return false;
      if (d == '\'' || d == '"') {
        end = string_end(body, end, body.substr(end, 1));
        if (end == std::string_view::npos) return false;
      } else if (d == '{') {
        ++depth;
      } else if (d == '}' && depth-- == 0) {
        break;
      }
    }
    if (end >= body.size()) return false;
    const auto field = tokenize(body.substr(k + 2, end - k - 2), false);
    if (!field || field->empty()) return false;
    out.push_back({Tok::Kind::string, literal});
    literal.clear();
    out.push_back({Tok::Kind::punct, "+"});
    out.push_back({Tok::Kind::punct, "("});
    out.insert(out.end(), field->begin(), field->end());
    out.push_back({Tok::Kind::punct, ")"});
    out.push_back({Tok::Kind::punct, "+"});
    k = end;
  }
  out.push_back({Tok::Kind::string, literal});
  out.push_back({Tok::Kind::punct, ")"});
  return true;
}

// Tokens of either language, or none for text outside the small kind read here: characters beyond
// ASCII outside strings (identifiers are normalised), "__" anywhere (the way to the interpreter's
// internals, in names and in format strings), backslashes outside strings.
std::optional<std::vector<Tok>> tokenize(std::string_view t, bool python) {
  std::vector<Tok> out;
  std::vector<bool> conditions;   // per open parenthesis, whether an if, while, for or with opened it
  bool closed_condition = false;  // the last token closed one
  if (t.find("__") != std::string_view::npos) return std::nullopt;
  for (std::size_t k = 0; k < t.size();) {
    const char c = t[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++k;
      continue;
    }
    // A carriage return ends a line for both; U+2028 and U+2029 do for JavaScript.
    if ((python && c == '#') || (!python && t.substr(k, 2) == "//")) {
      while (k < t.size() && t[k] != '\n' && t[k] != '\r') {
        if (!python && (t.substr(k, 3) == "\xE2\x80\xA8" || t.substr(k, 3) == "\xE2\x80\xA9")) return std::nullopt;
        ++k;
      }
      continue;
    }
    if (!python && t.substr(k, 2) == "/*") {
      const std::size_t end = t.find("*/", k + 2);
      if (end == std::string_view::npos) return std::nullopt;
      k = end + 2;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\\') return std::nullopt;
    if (c == '\'' || c == '"' || (!python && c == '`')) {
      const std::string_view quote = python && t.substr(k, 3) == std::string(3, c) ? t.substr(k, 3) : t.substr(k, 1);
      const std::size_t end = string_end(t, k, quote);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view body = t.substr(k + quote.size(), end - k - quote.size());
      // A template's ${...} is code: read as the sum of its texts and its fields. A tag before it is called with them.
      if (c == '`' && body.find("${") != std::string_view::npos) {
        if (!out.empty() && (out.back().kind == Tok::Kind::name || out.back().text == ")" || out.back().text == "]"))
          return std::nullopt;
        if (!template_fields(body, out)) return std::nullopt;
        k = end + quote.size();
        continue;
      }
      // Python's f-strings hold code, and only r and b prefixes are plain.
      if (python && !out.empty() && out.back().kind == Tok::Kind::name && k > 0 && name_char(t[k - 1])) {
        const std::string& prefix = out.back().text;
        if (prefix.size() > 2 || prefix.find_first_not_of("rRbB") != std::string::npos) return std::nullopt;
        out.pop_back();
      }
      out.push_back({Tok::Kind::string, std::string(body)});
      k = end + quote.size();
      continue;
    }
    if (name_start(c)) {
      std::size_t end = k;
      while (end < t.size() && name_char(t[end])) ++end;
      out.push_back({Tok::Kind::name, std::string(t.substr(k, end - k))});
      k = end;
      continue;
    }
    if (c >= '0' && c <= '9') {
      const std::size_t end = number_literal_end(t, k, true);
      if (end == std::string_view::npos) return std::nullopt;
      out.push_back({Tok::Kind::number, std::string(t.substr(k, end - k))});
      k = end;
      continue;
    }
    // A regular expression literal where a value is expected: after `if (...)` and words such as return or void
    // too.
    if (!python && c == '/' &&
        (out.empty() ||
         (out.back().kind == Tok::Kind::punct && (out.back().text != ")" || closed_condition) &&
          out.back().text != "]") ||
         (out.back().kind == Tok::Kind::name &&
          one_of(out.back().text, {"return", "typeof", "void", "delete", "in", "of", "instanceof", "new", "throw",
                                   "case", "do", "else", "yield", "await"})))) {
      const std::size_t end = regex_end(t, k);
      if (end == std::string_view::npos) return std::nullopt;
      // It may be a division ("a++ / 2"): text that could call anything is not skipped as a pattern.
      const std::string_view body = t.substr(k + 1, end - k - 1);
      if (body.find_first_of("'\"`();=") != std::string_view::npos) return std::nullopt;
      out.push_back({Tok::Kind::string, std::string(body)});
      k = end + 1;
      while (k < t.size() && name_char(t[k])) ++k;  // flags
      continue;
    }
    if (c == '(')
      conditions.push_back(!out.empty() && out.back().kind == Tok::Kind::name &&
                           one_of(out.back().text, {"if", "while", "for", "with"}));
    closed_condition = c == ')' && !conditions.empty() && conditions.back();
    if (c == ')' && !conditions.empty()) conditions.pop_back();
    out.push_back({Tok::Kind::punct, std::string(1, c)});
    ++k;
  }
  return out;
}

bool is(const std::vector<Tok>& v, std::size_t k, Tok::Kind kind, std::string_view text = {}) {
  return k < v.size() && v[k].kind == kind && (text.empty() || v[k].text == text);
}
bool punct(const std::vector<Tok>& v, std::size_t k, std::string_view p) { return is(v, k, Tok::Kind::punct, p); }

// Names that reach code, the interpreter or the machine from any object.
bool python_denied(std::string_view w) {
  return one_of(
      w, {"eval", "exec", "compile", "getattr", "setattr", "delattr", "globals", "locals", "vars", "breakpoint", "help",
          "license", "input", "modules", "system", "popen", "environ", "getenv", "builtins", "importlib", "subprocess",
          "os", "shutil", "pathlib", "socket", "ctypes", "io", "codecs", "pickle", "marshal", "memoryview", "gi_frame",
          "cr_frame", "ag_frame", "f_globals", "f_locals", "f_builtins", "f_back", "tb_frame",
          // Format strings look attributes up by name, past the "__" test through escapes.
          "format", "format_map"});
}

// Literal paths are read as text; escapes would make them another name.
bool plain_paths(const std::vector<std::string>& reads) {
  return std::none_of(reads.begin(), reads.end(), [](const std::string& p) {
    return p.empty() || p.find('\\') != std::string::npos || p.find('\n') != std::string::npos;
  });
}

}  // namespace

std::optional<std::vector<CodeToken>> code_tokens(std::string_view code, bool python) { return tokenize(code, python); }

bool python_module_defines(std::string_view source, std::string_view name) {
  for (std::size_t at = 0; at < source.size();) {
    const std::size_t end = std::min(source.find('\n', at), source.size());
    std::string_view line = source.substr(at, end - at);
    at = end + 1;
    for (std::string_view keyword : {"async def ", "def ", "class "})
      if (line.starts_with(keyword)) {
        line.remove_prefix(keyword.size());
        break;
      }
    if (!line.starts_with(name) || line.size() == name.size()) continue;
    const char next = line[name.size()];
    if (std::string_view(" \t(:=").find(next) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> python_project_calls(std::string_view code,
                                                             std::vector<std::vector<std::string>>* imported) {
  const auto toks = tokenize(code, true);
  if (!toks) return std::nullopt;
  const auto& v = *toks;
  std::vector<std::string> modules;
  std::vector<std::string_view> names;  // what the imports bind
  static const std::vector<std::string_view> kBuiltins = {"len",   "sum",  "min",  "max",   "range",  "list",
                                                          "tuple", "dict", "set",  "str",   "int",    "float",
                                                          "bool",  "None", "True", "False", "sorted", "abs"};
  for (std::size_t k = 0; k < v.size();) {
    const Tok& t = v[k];
    if (t.kind == Tok::Kind::punct && std::string_view("()[]{},:+-*/%<>=.;").find(t.text[0]) == std::string::npos)
      return std::nullopt;
    if (t.kind != Tok::Kind::name) {
      ++k;
      continue;
    }
    if (python_denied(t.text)) return std::nullopt;
    if (t.text == "from" && (k == 0 || !punct(v, k - 1, "."))) {
      // from A.B import C, D: a module of the project, the names it defines.
      std::string module;
      ++k;
      while (is(v, k, Tok::Kind::name) && v[k].text != "import") {
        module += v[k].text;
        if (!punct(v, k + 1, ".")) break;
        module += '/';
        k += 2;
      }
      if (module.empty() || !is(v, ++k, Tok::Kind::name, "import")) return std::nullopt;
      modules.push_back(module);
      if (imported) imported->emplace_back();
      for (++k; is(v, k, Tok::Kind::name) && v[k].text != "as"; k += 2) {
        names.push_back(v[k].text);
        if (imported) imported->back().emplace_back(v[k].text);
        if (!punct(v, k + 1, ",")) break;
      }
      ++k;
      continue;
    }
    const bool attribute = k > 0 && punct(v, k - 1, ".");
    if (!attribute && !one_of(t.text, names) && !one_of(t.text, kBuiltins)) return std::nullopt;
    // NAME.attr, for a NAME that is a module of its own (from app import pricing).
    if (!attribute && imported && punct(v, k + 1, ".") && is(v, k + 2, Tok::Kind::name))
      for (std::size_t m = 0; m < imported->size(); ++m)
        if (std::find((*imported)[m].begin(), (*imported)[m].end(), t.text) != (*imported)[m].end())
          (*imported)[m].push_back(t.text + "." + v[k + 2].text);
    ++k;
  }
  if (modules.empty()) return std::nullopt;
  return modules;
}

// Ruby is read with Python's tokens (both comment with '#'): every name must be a method of the small listed
// kind, a constant among YAML, JSON and File, or a block's own parameter; strings that interpolate, and
// backticks, %-literals and sigils, are beyond it.
namespace {

// Ruby's patterns handed to a call, grep(/^gem/), as texts: only those holding nothing that interpolates, quotes or
// comments, which Python's tokens would read otherwise. Any other "/" stays, and asks.
std::string ruby_patterns_as_texts(std::string_view code) {
  std::string out;
  for (std::size_t k = 0; k < code.size(); ++k) {
    const std::size_t before = out.find_last_not_of(" \t");
    // Ruby ends a pattern at its first unescaped slash, whatever class it is in; a pattern runs no code, so only
    // interpolation ("#{") matters, and the text stands for it.
    std::size_t end = std::string_view::npos;
    for (std::size_t j = k + 1; code[k] == '/' && j < code.size() && code[j] != '\n'; ++j) {
      if (code[j] == '\\') ++j;
      else if (code[j] == '/') end = j;
      if (end != std::string_view::npos || (j < code.size() && code[j] == '#')) break;
    }
    const std::string_view body = end == std::string_view::npos ? "" : code.substr(k + 1, end - k - 1);
    if (body.empty() || before == std::string::npos || (out[before] != '(' && out[before] != ',') ||
        body.find('#') != std::string_view::npos) {
      out += code[k];
      continue;
    }
    out += "\"pattern\"";
    for (k = end; k + 1 < code.size() && (code[k + 1] == 'i' || code[k + 1] == 'm' || code[k + 1] == 'x');) ++k;
  }
  return out;
}

// The blocks of a Ruby program and their parameters: a block on a Dir listing (through sort, take and the like)
// has its first parameter bound to a path the listing found, which File may then read by that name.
struct RubyBlockScopes {
  std::vector<std::vector<std::pair<std::string, bool>>> open;  // each block's parameters, and which are paths
  bool listing = false;                                         // the chain since a Dir listing is still on it
  bool path_block = false;                                      // the block being opened is on such a listing
  int listing_parens = 0;  // parentheses opened since the listing: a ")" beyond them closes what held it

  const std::pair<std::string, bool>* find(std::string_view name) const {
    for (auto b = open.rbegin(); b != open.rend(); ++b)
      for (const auto& p : *b)
        if (p.first == name) return &p;
    return nullptr;
  }
  // Called on each token before the reader's own rules.
  void step(const std::vector<Tok>& v, std::size_t k) {
    const Tok& t = v[k];
    const bool opens = punct(v, k, "{") || is(v, k, Tok::Kind::name, "do");
    if (opens) {
      open.emplace_back();
      path_block = std::exchange(listing, false);
      return;
    }
    if ((punct(v, k, "}") || is(v, k, Tok::Kind::name, "end")) && !open.empty()) open.pop_back();
    if (listing && punct(v, k, "(")) ++listing_parens;
    if (listing && punct(v, k, ")") && listing_parens-- == 0) listing = false;
    if (listing && !(punct(v, k, ".") || punct(v, k, "(") || punct(v, k, ")") || t.kind == Tok::Kind::number ||
                     (t.kind == Tok::Kind::name &&
                      one_of(t.text, {"sort", "uniq", "reverse", "first", "last", "take", "drop", "select", "reject",
                                      "sort_by", "each", "map", "each_with_index", "group_by"}))))
      listing = false;
  }
  void bind(const std::string& name) {
    if (open.empty()) return;
    open.back().emplace_back(name, std::exchange(path_block, false));
  }
};

// The folder a Dir pattern lists below: its pieces up to the first with a wildcard.
std::optional<std::string> ruby_listed_folder(const std::string& pattern) {
  if (pattern.empty() || pattern.find("..") != std::string::npos || pattern.starts_with('~')) return std::nullopt;
  // An alternative of its own may start anywhere: "{/home/u/.ssh,spec}/*".
  for (const char* from : {"{/", ",/", "{~", ",~"})
    if (pattern.find(from) != std::string::npos) return std::nullopt;
  const std::size_t wild = pattern.find_first_of("*?[{");
  if (wild == std::string::npos) return pattern;
  const std::size_t slash = pattern.rfind('/', wild);
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : pattern.substr(0, slash);
}

// A path from a listing keeps its value only while nothing is assigned or appended: "f = ...", "a, f = ..."
// and "f << ..." would change what File reads.
bool ruby_assigns(const std::vector<Tok>& v) {
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (punct(v, k, "<") && punct(v, k + 1, "<")) return true;
    if (!punct(v, k, "=")) continue;
    const bool compared = (k > 0 && (punct(v, k - 1, "=") || punct(v, k - 1, "<") || punct(v, k - 1, ">"))) ||
                          punct(v, k + 1, "=") || punct(v, k + 1, ">");
    if (!compared) return true;
  }
  return false;
}

// "#{n} #{f}": each interpolation a block's parameter, whose value the listed methods made.
bool ruby_interpolates_parameters_only(const std::string& text, const RubyBlockScopes& scopes) {
  for (std::size_t at = text.find("#{"); at != std::string::npos; at = text.find("#{", at + 2)) {
    const std::size_t end = text.find('}', at);
    if (end == std::string::npos || !scopes.find(std::string_view(text).substr(at + 2, end - at - 2))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> ruby_code_reads(std::string_view code, std::vector<std::string>* loaded) {
  if (code.find("\"\"\"") != std::string_view::npos || code.find("'''") != std::string_view::npos) return std::nullopt;
  const auto toks = tokenize(ruby_patterns_as_texts(code), true);
  if (!toks) return std::nullopt;
  const auto& v = *toks;
  std::vector<std::string> reads, params;
  bool in_params = false;
  RubyBlockScopes scopes;
  bool lists = false;
  for (std::size_t k = 0; k < v.size(); ++k) {
    const Tok& t = v[k];
    scopes.step(v, k);
    if (t.kind == Tok::Kind::number) continue;
    if (t.kind == Tok::Kind::string) {
      if (!ruby_interpolates_parameters_only(t.text, scopes)) return std::nullopt;
      continue;
    }
    if (t.kind == Tok::Kind::punct) {
      if (t.text == "|")
        in_params = !in_params && k > 0 && (punct(v, k - 1, "{") || is(v, k - 1, Tok::Kind::name, "do"));
      else if (!one_of(t.text, {".", "(", ")", ",", "[", "]", "{", "}", ";", ":", "?", "=", ">", "<", "+", "-"}))
        return std::nullopt;
      continue;
    }
    if (in_params) {
      params.push_back(t.text);
      scopes.bind(t.text);
      continue;
    }
    // The same libraries -r takes.
    if (t.text == "require" && k + 1 < v.size() && v[k + 1].kind == Tok::Kind::string &&
        one_of(v[k + 1].text, {"json", "yaml", "set"})) {
      ++k;
      continue;
    }
    // A call in parentheses is the method of that name even where a parameter shares it.
    if (std::find(params.begin(), params.end(), t.text) != params.end() && !punct(v, k + 1, "(")) continue;
    const bool attribute = k > 0 && punct(v, k - 1, ".");
    // Dir["spec/**/*.rb"] and Dir.glob(...) list below a folder, read as a whole.
    if (!attribute && t.text == "Dir") {
      const bool indexed = punct(v, k + 1, "[") && is(v, k + 2, Tok::Kind::string) && punct(v, k + 3, "]");
      const bool glob = punct(v, k + 1, ".") && is(v, k + 2, Tok::Kind::name, "glob") && punct(v, k + 3, "(") &&
                        is(v, k + 4, Tok::Kind::string) && punct(v, k + 5, ")");
      const auto folder = indexed ? ruby_listed_folder(v[k + 2].text)
                          : glob  ? ruby_listed_folder(v[k + 4].text)
                                  : std::nullopt;
      if (!folder) return std::nullopt;
      reads.push_back(*folder);
      k += indexed ? 3 : 5;
      scopes.listing = lists = true;
      scopes.listing_parens = 0;
      continue;
    }
    if (!attribute && t.text == "File" && punct(v, k + 1, ".") && is(v, k + 2, Tok::Kind::name) &&
        one_of(v[k + 2].text, {"read", "readlines", "foreach"}) && punct(v, k + 3, "(") &&
        is(v, k + 4, Tok::Kind::name) && punct(v, k + 5, ")")) {
      const auto* bound = scopes.find(v[k + 4].text);
      if (!bound || !bound->second) return std::nullopt;
      k += 5;
      continue;
    }
    if (!attribute && one_of(t.text, {"YAML", "JSON", "File", "Psych"})) {
      if (!punct(v, k + 1, ".") || !is(v, k + 2, Tok::Kind::name)) return std::nullopt;
      const std::string& m = v[k + 2].text;
      if (one_of(m, {"read", "readlines", "foreach", "load_file", "safe_load_file"})) {
        if ((t.text == "File") != one_of(m, {"read", "readlines", "foreach"}) || !punct(v, k + 3, "(") ||
            !is(v, k + 4, Tok::Kind::string) || v[k + 4].text.starts_with("|"))
          return std::nullopt;
        reads.push_back(v[k + 4].text);
        if (m == "load_file" && loaded) loaded->push_back(v[k + 4].text);
        k += 4;
        continue;
      }
      if (t.text == "File" || !one_of(m, {"parse", "pretty_generate", "generate", "dump", "safe_load"}))
        return std::nullopt;
      k += 2;
      continue;
    }
    if (!one_of(t.text,
                {"puts",      "p",        "pp",         "print",    "keys",    "values",   "length",    "size",
                 "count",     "first",    "last",       "sort",     "sort_by", "map",      "each",      "select",
                 "reject",    "uniq",     "join",       "split",    "strip",   "chomp",    "to_s",      "to_a",
                 "to_h",      "to_i",     "inspect",    "dig",      "lines",   "empty",    "include",   "key",
                 "flatten",   "max",      "min",        "sum",      "reverse", "grep",     "do",        "end",
                 "each_pair", "to_yaml",  "to_json",    "nil",      "true",    "false",    "take",      "drop",
                 "upcase",    "downcase", "start_with", "end_with", "tally",   "group_by", "with_index"}))
      return std::nullopt;
  }
  if (in_params || !plain_paths(reads) || (lists && ruby_assigns(v))) return std::nullopt;
  return reads;
}

bool yaml_names_tags(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool line_start = at == 0 || text[at - 1] == '\n';
    if (line_start && text[at] == '%') return true;
    if (text[at] == '!' &&
        (at == 0 || std::string_view(" \t\r\n:-[{,?|>").find(text[at - 1]) != std::string_view::npos))
      return true;
  }
  return false;
}

std::optional<std::vector<std::string>> ruby_project_constants(std::string_view code) {
  const auto toks = tokenize(code, true);
  if (!toks) return std::nullopt;
  const auto& v = *toks;
  std::vector<std::string> required, roots;
  for (std::size_t k = 0; k < v.size();) {
    if (is(v, k, Tok::Kind::name, "require") && is(v, k + 1, Tok::Kind::string)) {
      const std::string& name = v[k + 1].text;
      if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        return std::nullopt;
      required.push_back(name);
      // The module a library of that name defines: billing_report gives BillingReport.
      std::string root;
      bool upper = true;
      for (char c : name) {
        if (c == '_') upper = true;
        else root += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (c != '_') upper = false;
      }
      roots.push_back(root);
      k += 2;
    } else if (v[k].kind == Tok::Kind::name && one_of(v[k].text, {"puts", "p", "pp", "print"})) {
      ++k;
    } else if (v[k].kind == Tok::Kind::name && std::find(roots.begin(), roots.end(), v[k].text) != roots.end() &&
               (k == 0 || !punct(v, k - 1, ":"))) {
      // Its constants only, Billing::VERSION: no method is called, so none of Kernel's is.
      for (++k; punct(v, k, ":") && punct(v, k + 1, ":") && is(v, k + 2, Tok::Kind::name); k += 3)
        if (v[k + 2].text[0] < 'A' || v[k + 2].text[0] > 'Z') return std::nullopt;
    } else if (punct(v, k, ";") || punct(v, k, ",")) {
      ++k;
    } else {
      return std::nullopt;
    }
  }
  if (required.empty()) return std::nullopt;
  return required;
}

std::optional<std::vector<std::string>> php_code_reads(std::string_view code) {
  // Backticks run a shell command; a variable, or one inside a double-quoted text, may be the environment.
  if (code.find_first_of("`$") != std::string_view::npos) return std::nullopt;
  const auto toks = tokenize(code, false);
  if (!toks) return std::nullopt;
  const auto& v = *toks;
  std::vector<std::string> reads;
  for (std::size_t k = 0; k < v.size(); ++k) {
    const Tok& t = v[k];
    if (t.kind == Tok::Kind::number || t.kind == Tok::Kind::string) continue;
    if (t.kind == Tok::Kind::punct) {
      if (!one_of(t.text, {"(", ")", ",", ";", "[", "]", "-", ">", "."})) return std::nullopt;
      // A call of what a text or an expression gives, "system"("id"): the function is any one.
      if (t.text == "(" && k > 0 &&
          (v[k - 1].kind == Tok::Kind::string || v[k - 1].kind == Tok::Kind::number || punct(v, k - 1, ")") ||
           punct(v, k - 1, "]")))
        return std::nullopt;
      continue;
    }
    // A property after ->, never a method called.
    if (k >= 2 && punct(v, k - 2, "-") && punct(v, k - 1, ">")) {
      if (punct(v, k + 1, "(")) return std::nullopt;
      continue;
    }
    if (t.text == "file_get_contents") {
      if (!punct(v, k + 1, "(") || !is(v, k + 2, Tok::Kind::string) || !punct(v, k + 3, ")")) return std::nullopt;
      reads.push_back(v[k + 2].text);
      k += 3;
      continue;
    }
    if (!one_of(t.text, {"echo", "print", "json_decode", "json_encode", "count", "implode", "array_keys", "trim",
                         "strtoupper", "strtolower", "PHP_EOL", "PHP_VERSION", "true", "false", "null",
                         "JSON_PRETTY_PRINT", "JSON_UNESCAPED_SLASHES"}))
      return std::nullopt;
  }
  if (!plain_paths(reads)) return std::nullopt;
  return reads;
}

}  // namespace vantro::policy_core
