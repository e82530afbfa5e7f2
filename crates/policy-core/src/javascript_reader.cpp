#include "javascript_reader.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

#include "inline_code.hpp"

namespace vantro::policy_core {
// Named apart from the other readers' helpers, which share its unity batch.
namespace javascript_reading {
namespace {

using Tok = CodeToken;

bool is(const std::vector<Tok>& v, std::size_t k, Tok::Kind kind, std::string_view text = {}) {
  return k < v.size() && v[k].kind == kind && (text.empty() || v[k].text == text);
}
bool punct(const std::vector<Tok>& v, std::size_t k, std::string_view p) { return is(v, k, Tok::Kind::punct, p); }
bool one_of(std::string_view w, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}
bool one_of(std::string_view w, const std::vector<std::string_view>& list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Members any value has that reach Function, or call a function on another receiver.
bool member_denied(std::string_view m) {
  return one_of(m, {"constructor", "prototype", "call", "apply", "bind", "caller", "callee", "arguments"});
}

// A folder's listing in JavaScript, fs.readdirSync(PATH) kept as it is or filtered and sorted: at `k` (on the fs
// name), the folder and the index past it.
std::optional<std::pair<std::string, std::size_t>> js_listing(const std::vector<Tok>& v, std::size_t k,
                                                              const std::vector<std::string>& fs_names) {
  if (!is(v, k, Tok::Kind::name) || std::find(fs_names.begin(), fs_names.end(), v[k].text) == fs_names.end() ||
      !punct(v, k + 1, ".") || !is(v, k + 2, Tok::Kind::name, "readdirSync") || !punct(v, k + 3, "(") ||
      !is(v, k + 4, Tok::Kind::string) || !punct(v, k + 5, ")"))
    return std::nullopt;
  std::string folder = v[k + 4].text;
  std::size_t at = k + 6;
  while (punct(v, at, ".") && (is(v, at + 1, Tok::Kind::name, "filter") || is(v, at + 1, Tok::Kind::name, "sort")) &&
         punct(v, at + 2, "(")) {
    int depth = 0;
    std::size_t j = at + 2;
    for (; j < v.size(); ++j) {
      if (punct(v, j, "(")) ++depth;
      else if (punct(v, j, ")") && --depth == 0) break;
    }
    if (j == v.size()) return std::nullopt;
    at = j + 1;
  }
  return std::make_pair(std::move(folder), at);
}

// Names of loops over a folder's listing, for (const NAME of LISTING) or of a const bound to one: each stands for
// a name in that folder. A name bound anywhere else (a parameter, another declaration, an assignment) is not one;
// nor is any name once the code declares functions, whose parameters are not followed here.
std::map<std::string, std::string> js_listed_names(const std::vector<Tok>& v,
                                                   const std::vector<std::string>& fs_names) {
  std::map<std::string, std::string> listed;
  if (fs_names.empty()) return listed;
  std::map<std::string, std::pair<std::string, std::pair<std::size_t, std::size_t>>> arrays;  // name -> folder, span
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (is(v, k, Tok::Kind::name, "function")) return {};
    if (is(v, k, Tok::Kind::name, "const") && is(v, k + 1, Tok::Kind::name) && punct(v, k + 2, "="))
      if (auto l = js_listing(v, k + 3, fs_names)) arrays[v[k + 1].text] = {l->first, {k + 3, l->second}};
  }
  struct Loop {
    std::string name, folder;
    std::size_t at;        // the for's index
    std::size_t from, to;  // the listing's span, where the filters' own parameters may share the name
  };
  std::vector<Loop> loops;
  for (std::size_t k = 0; k + 6 < v.size(); ++k) {
    if (!is(v, k, Tok::Kind::name, "for") || !punct(v, k + 1, "(") || !is(v, k + 2, Tok::Kind::name, "const") ||
        !is(v, k + 3, Tok::Kind::name) || !is(v, k + 4, Tok::Kind::name, "of"))
      continue;
    if (auto l = js_listing(v, k + 5, fs_names); l && punct(v, l->second, ")")) {
      loops.push_back({v[k + 3].text, l->first, k, k + 5, l->second});
      continue;
    }
    const auto array = is(v, k + 5, Tok::Kind::name) ? arrays.find(v[k + 5].text) : arrays.end();
    // The array is only counted or shown elsewhere, never changed (files.push('../x')) nor bound again.
    auto changed = [&](const std::string& name) {
      for (std::size_t j = 0; j < v.size(); ++j)
        if (is(v, j, Tok::Kind::name, name) && !(j > 0 && punct(v, j - 1, ".")) &&
            j + 2 != array->second.second.first && j != k + 5 &&
            !(punct(v, j + 1, ".") && is(v, j + 2, Tok::Kind::name, "length")) && !punct(v, j + 1, ")") &&
            !punct(v, j + 1, ",") && !punct(v, j + 1, ";"))
          return true;
      return false;
    };
    if (array != arrays.end() && punct(v, k + 6, ")") && !changed(array->first))
      loops.push_back({v[k + 3].text, array->second.first, k, array->second.second.first, array->second.second.second});
  }
  auto binds = [&](std::size_t j) {
    return (j > 0 && (is(v, j - 1, Tok::Kind::name, "const") || is(v, j - 1, Tok::Kind::name, "let") ||
                      is(v, j - 1, Tok::Kind::name, "var"))) ||
           (punct(v, j + 1, "=") && !punct(v, j + 2, "=")) || (punct(v, j + 1, "+") && punct(v, j + 2, "=")) ||
           (punct(v, j + 1, "+") && punct(v, j + 2, "+")) || (punct(v, j + 1, "-") && punct(v, j + 2, "-"));
  };
  // Parameters in parentheses, (a, f) => ...: where each list starts and ends.
  std::vector<std::pair<std::size_t, std::size_t>> parameter_lists;
  for (std::size_t k = 1; k + 1 < v.size(); ++k) {
    if (!punct(v, k, "=") || !punct(v, k + 1, ">") || !punct(v, k - 1, ")")) continue;
    int depth = 0;
    for (std::size_t j = k; j-- > 0;) {
      if (punct(v, j, ")")) ++depth;
      if (punct(v, j, "(") && --depth == 0) {
        parameter_lists.emplace_back(j, k - 1);
        break;
      }
    }
  }
  auto in_parameters = [&](std::size_t j) {
    return std::any_of(parameter_lists.begin(), parameter_lists.end(),
                       [&](const auto& list) { return j > list.first && j < list.second; });
  };
  // The bracket open at `j`: a name in a call's arguments is handed on, one in [ ] or { } may be a pattern that binds.
  auto opener = [&](std::size_t j) -> std::string_view {
    int depth = 0;
    while (j-- > 0) {
      if (punct(v, j, ")") || punct(v, j, "]") || punct(v, j, "}")) ++depth;
      else if ((punct(v, j, "(") || punct(v, j, "[") || punct(v, j, "{")) && depth-- == 0) return v[j].text;
    }
    return {};
  };
  auto plain_use = [&](std::size_t j) {
    return (j > 0 && punct(v, j - 1, "+")) || punct(v, j + 1, ".") ||
           (j > 0 && (punct(v, j - 1, "(") || punct(v, j - 1, ",")) && opener(j) == "(");
  };
  for (const auto& loop : loops) {
    bool alone = true;
    for (std::size_t j = 0; j < v.size() && alone; ++j) {
      if (!is(v, j, Tok::Kind::name, loop.name) || (j > 0 && punct(v, j - 1, "."))) continue;
      const bool own = j == loop.at + 3;
      const bool filter_parameter = j > loop.from && j < loop.to;
      if (!own && !filter_parameter && (binds(j) || in_parameters(j) || !plain_use(j))) alone = false;
    }
    if (alone && !listed.contains(loop.name)) listed[loop.name] = loop.folder;
    else listed.erase(loop.name);
  }
  return listed;
}

// A read call's path at `at`: literal pieces joined by +, or a folder's literal path ending in "/" and a listed
// name. The path is kept; the index past it, or npos for any computed piece.
// A read call's options after its path at `at` (on "," or ")"): an encoding, or {encoding, withFileTypes, ...} of
// plain values. A flag would open the file to write ('w' empties it). Gives the index of the closing ")".
std::size_t js_read_options(const std::vector<Tok>& v, std::size_t at) {
  if (punct(v, at, ")")) return at;
  ++at;
  if (is(v, at, Tok::Kind::string)) return punct(v, at + 1, ")") ? at + 1 : std::string::npos;
  if (!punct(v, at, "{")) return std::string::npos;
  for (++at; !punct(v, at, "}"); at += 3) {
    if (!is(v, at, Tok::Kind::name) ||
        !one_of(v[at].text, {"encoding", "withFileTypes", "recursive", "bigint", "throwIfNoEntry"}) ||
        !punct(v, at + 1, ":") ||
        !(is(v, at + 2, Tok::Kind::string) || is(v, at + 2, Tok::Kind::name, "true") ||
          is(v, at + 2, Tok::Kind::name, "false")))
      return std::string::npos;
    if (punct(v, at + 3, ",")) ++at;
  }
  return punct(v, at + 1, ")") ? at + 1 : std::string::npos;
}

std::size_t js_read_path(const std::vector<Tok>& v, std::size_t at, const std::map<std::string, std::string>& listed,
                         std::vector<std::string>& reads) {
  std::string path;
  for (;;) {
    if (is(v, at, Tok::Kind::string)) {
      path += v[at].text;
    } else if (const auto name = is(v, at, Tok::Kind::name) ? listed.find(v[at].text) : listed.end();
               name != listed.end() && path.ends_with("/") && !punct(v, at + 1, ".") && !punct(v, at + 1, "[")) {
      // Below the folder the name was listed in, whatever it is: the folder is what is read.
      reads.push_back(path);
      path.clear();
      if (!punct(v, at + 1, ")") && !punct(v, at + 1, ",")) return std::string::npos;
      return js_read_options(v, at + 1);
    } else {
      return std::string::npos;
    }
    ++at;
    if (!punct(v, at, "+")) break;
    ++at;
  }
  if (!punct(v, at, ")") && !punct(v, at, ",")) return std::string::npos;
  reads.push_back(path);
  return js_read_options(v, at);
}
// A member looked up at `k` by a computed name, which may be any member: only a number or a plain listed key is not.
bool js_computed_lookup(const std::vector<Tok>& v, std::size_t k) {
  // A declaration's brackets bind names (const [a, b] = ...); a computed key in braces, {[KEY]: x}, is a lookup
  // when the braces are a pattern.
  const bool declares =
      k > 0 && is(v, k - 1, Tok::Kind::name) &&
      (v[k - 1].text == "const" || (one_of(v[k - 1].text, {"let", "var"}) &&
                                    (k == 1 || punct(v, k - 2, ";") || punct(v, k - 2, "{") || punct(v, k - 2, "}") ||
                                     (k >= 3 && punct(v, k - 2, "(") && is(v, k - 3, Tok::Kind::name, "for")))));
  auto in_braces = [&] {
    int depth = 0;
    for (std::size_t j = k; j-- > 0;) {
      if (punct(v, j, ")") || punct(v, j, "]") || punct(v, j, "}")) ++depth;
      else if ((punct(v, j, "(") || punct(v, j, "[") || punct(v, j, "{")) && depth-- == 0) return punct(v, j, "{");
    }
    return false;
  };
  const bool computed_key =
      punct(v, k, "[") && k > 0 && (punct(v, k - 1, "{") || (punct(v, k - 1, ",") && in_braces()));
  if (punct(v, k, "[") && k > 0 &&
      (computed_key ||
       ((v[k - 1].kind != Tok::Kind::punct || punct(v, k - 1, ")") || punct(v, k - 1, "]")) && !declares))) {
    const bool number = is(v, k + 1, Tok::Kind::number);
    const bool key = is(v, k + 1, Tok::Kind::string) &&
                     v[k + 1].text.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.@/") == std::string::npos;
    if ((!number && !key) || !punct(v, k + 2, "]") ||
        (key && (member_denied(v[k + 1].text) || v[k + 1].text.find("constructor") != std::string::npos ||
                 v[k + 1].text.find("proto") != std::string::npos)))
      return true;
  }
  return false;
}

// Globals that only compute or print, and what of each may be used: its listed members, a call, `new`, or the
// function itself handed to a call (.map(String)).
struct Global {
  std::string_view name;
  bool call, construct, value;
  std::vector<std::string_view> members;
};
const Global* global(std::string_view name) {
  static const Global kGlobals[] = {
      {"console", false, false, false, {"log", "error", "warn", "info", "debug", "table", "dir"}},
      {"JSON", false, false, false, {"parse", "stringify"}},
      {"Object", false, false, false, {"keys", "values", "entries", "fromEntries", "hasOwn"}},
      {"Array", true, true, false, {"isArray", "from", "of"}},
      {"Math",
       false,
       false,
       false,
       {"abs", "ceil", "floor", "round", "trunc", "sign", "max", "min", "pow", "sqrt", "cbrt", "log", "log2", "log10",
        "exp", "hypot", "random", "PI", "E"}},
      {"Number",
       true,
       false,
       true,
       {"isInteger", "isFinite", "isNaN", "isSafeInteger", "parseInt", "parseFloat", "MAX_SAFE_INTEGER",
        "MIN_SAFE_INTEGER", "EPSILON"}},
      {"String", true, false, true, {"fromCharCode", "fromCodePoint"}},
      {"Boolean", true, false, true, {}},
      {"Date", true, true, false, {"now", "parse", "UTC"}},
      {"Set", false, true, false, {}},
      {"Map", false, true, false, {}},
      {"RegExp", true, true, false, {}},
      {"Buffer", false, false, false, {"from", "byteLength", "isBuffer", "concat"}},
      {"parseInt", true, false, true, {}},
      {"parseFloat", true, false, true, {}},
      {"isNaN", true, false, true, {}},
      {"isFinite", true, false, true, {}},
      {"encodeURIComponent", true, false, true, {}},
      {"decodeURIComponent", true, false, true, {}},
  };
  for (const auto& g : kGlobals)
    if (g.name == name) return &g;
  return nullptr;
}

// Words of the language that bind, branch or compute only. function, class, this, with, import() and await are
// not among them, nor case, whose "NAME:" would read as an object's key.
bool plain_keyword(std::string_view w) {
  return one_of(w, {"const", "let",      "var",  "for",       "of",      "in",         "if",  "else",    "return",
                    "true",  "false",    "null", "undefined", "typeof",  "instanceof", "new", "while",   "do",
                    "break", "continue", "try",  "catch",     "finally", "throw",      "NaN", "Infinity"});
}

// The modules that only compute or read: fs (its read calls, judged by path), path, and os's facts of the machine.
std::optional<std::string_view> module_named(std::string_view what) {
  if (what.starts_with("node:")) what.remove_prefix(5);
  for (std::string_view m : {"fs", "path", "os"})
    if (what == m) return m;
  return std::nullopt;
}
bool module_member(std::string_view module, std::string_view m) {
  if (module == "path")
    return one_of(m, {"join", "resolve", "basename", "dirname", "extname", "relative", "normalize", "parse",
                      "isAbsolute", "sep", "delimiter", "format"});
  // userInfo and networkInterfaces tell more of the machine than a program reading the workspace needs.
  if (module == "os")
    return one_of(m, {"homedir", "platform", "type", "release", "arch", "cpus", "EOL", "hostname", "tmpdir", "totalmem",
                      "freemem", "endianness", "uptime", "loadavg", "machine", "version", "availableParallelism"});
  return false;
}

bool spread(const std::vector<Tok>& v, std::size_t k) {
  return k >= 3 && punct(v, k - 1, ".") && punct(v, k - 2, ".") && punct(v, k - 3, ".");
}
bool member(const std::vector<Tok>& v, std::size_t k) { return k > 0 && punct(v, k - 1, ".") && !spread(v, k); }
// A name where an expression can end, so that a name, number or text after it starts the next statement.
bool ends_operand(const Tok& t) {
  if (t.kind == Tok::Kind::punct) return t.text == ")" || t.text == "]" || t.text == "}";
  return t.kind != Tok::Kind::name ||
         !one_of(t.text, {"in", "of", "instanceof", "typeof", "new", "return", "case", "throw", "else", "do"});
}

// What the code binds, each name with the spans it is seen in (declarations, patterns too; loop, arrow and catch
// parameters), and the modules it takes. A span may be shorter than the language's scope, never longer: a name
// used past it may be a global of the same name.
using Span = std::pair<std::size_t, std::size_t>;  // [first, second)
struct Bindings {
  std::map<std::string, std::vector<Span>, std::less<>> locals;
  std::map<std::string, std::string_view, std::less<>> modules;  // name -> fs, path or os

  bool local(std::string_view name, std::size_t at) const {
    const auto found = locals.find(name);
    return found != locals.end() && std::any_of(found->second.begin(), found->second.end(),
                                                [&](const Span& s) { return at >= s.first && at < s.second; });
  }
};

class Binder {
 public:
  explicit Binder(const std::vector<Tok>& v) : v_(v) {}

  std::optional<Bindings> run() {
    for (std::size_t k = 0; k < v_.size(); ++k) {
      if (punct(v_, k, "=") && punct(v_, k + 1, ">")) {
        if (!arrow(k)) return std::nullopt;
        continue;
      }
      if (!is(v_, k, Tok::Kind::name) || member(v_, k)) continue;
      const std::string& w = v_[k].text;
      bool ok = true;
      if (w == "const" || w == "let" || w == "var") {
        ok = declaration(k + 1, block_of(k));
      } else if (w == "import") {
        ok = import_statement(k);
      } else if (w == "catch" && punct(v_, k + 1, "(")) {
        std::vector<std::string> names;
        const std::size_t close = target(k + 2, names);
        ok = punct(v_, close, ")") && punct(v_, close + 1, "{") && bind(names, {k, matching(close + 1)});
      }
      if (!ok) return std::nullopt;
    }
    return std::move(out_);
  }

 private:
  static constexpr std::size_t npos = std::string::npos;

  bool dots(std::size_t at) const { return punct(v_, at, ".") && punct(v_, at + 1, ".") && punct(v_, at + 2, "."); }
  static bool opens(const Tok& t) {
    return t.kind == Tok::Kind::punct && (t.text == "(" || t.text == "[" || t.text == "{");
  }
  static bool closes(const Tok& t) {
    return t.kind == Tok::Kind::punct && (t.text == ")" || t.text == "]" || t.text == "}");
  }
  // The bracket closing the one open at `at` (the end when unclosed).
  std::size_t matching(std::size_t at) const {
    int depth = 0;
    for (std::size_t j = at; j < v_.size(); ++j) {
      if (opens(v_[j])) ++depth;
      else if (closes(v_[j]) && --depth == 0) return j;
    }
    return v_.size();
  }
  // To the ";" ending the statement from `at`, or the bracket closing around it.
  std::size_t statement_end(std::size_t at) const {
    int depth = 0;
    for (const std::size_t from = at; at < v_.size(); ++at) {
      if (opens(v_[at])) ++depth;
      else if (closes(v_[at]) && depth-- == 0) return at;
      else if (depth == 0 && (punct(v_, at, ";") || (at > from && next_statement(at)))) return at;
    }
    return at;
  }
  // Whether a new line before `at` would end the statement: a name, number or text right after an operand.
  bool next_statement(std::size_t at) const {
    const Tok& t = v_[at];
    return t.kind != Tok::Kind::punct && ends_operand(v_[at - 1]) && !punct(v_, at - 1, ".") &&
           !(t.kind == Tok::Kind::name && one_of(t.text, {"in", "of", "instanceof"}));
  }
  // Where a declaration at `k` is seen: its block, or a for statement's head and body.
  Span block_of(std::size_t k) const {
    std::size_t open = k;
    for (int depth = 0; open-- > 0;) {
      if (closes(v_[open])) ++depth;
      else if (opens(v_[open]) && depth-- == 0) break;
    }
    if (open == npos) return {0, v_.size()};
    if (punct(v_, open, "(") && open > 0 && is(v_, open - 1, Tok::Kind::name, "for")) {
      const std::size_t close = matching(open);
      return {open, punct(v_, close + 1, "{") ? matching(close + 1) : statement_end(close + 1)};
    }
    return {open, matching(open)};
  }

  // Names bound in `span`, none a global, a word or a module of its own: a shadowed global would be read as the
  // global it is not.
  bool bind(const std::vector<std::string>& names, Span span) {
    for (const auto& n : names) {
      if (plain_keyword(n) || global(n) || member_denied(n) ||
          one_of(n, {"require", "process", "import", "this", "function", "class", "async", "await", "yield", "fs",
                     "path", "os"}) ||
          out_.modules.contains(n))
        return false;
      out_.locals[n].push_back(span);
    }
    return true;
  }

  // x => ..., (a, [b, c], {d}) => ...: the parameters, seen in the list and the body.
  bool arrow(std::size_t k) {
    std::vector<std::string> names;
    std::size_t from = k - 1;
    if (k > 0 && is(v_, k - 1, Tok::Kind::name)) {
      names.push_back(v_[k - 1].text);
    } else if (k > 0 && punct(v_, k - 1, ")")) {
      for (int depth = 0; from-- > 0;) {
        if (closes(v_[from])) ++depth;
        else if (opens(v_[from]) && depth-- == 0) break;
      }
      if (from == npos || !punct(v_, from, "(")) return false;
      for (std::size_t at = from + 1; at != k - 1;) {
        at = target(dots(at) ? at + 3 : at, names);
        if (at == npos) return false;
        at = past_default(at);
        if (punct(v_, at, ",")) ++at;
        else if (at != k - 1) return false;
      }
    } else {
      return false;
    }
    const std::size_t body = k + 2;
    return bind(names, {from, punct(v_, body, "{") ? matching(body) : expression_end(body)});
  }

  // A binding target at `at`: a name or a pattern of names. Gives the index past it.
  std::size_t target(std::size_t at, std::vector<std::string>& names) const {
    if (is(v_, at, Tok::Kind::name)) {
      names.push_back(v_[at].text);
      return at + 1;
    }
    const bool array = punct(v_, at, "[");
    if (!array && !punct(v_, at, "{")) return npos;
    const std::string_view close = array ? "]" : "}";
    for (++at; !punct(v_, at, close);) {
      if (array && punct(v_, at, ",")) {
        ++at;
        continue;
      }
      if (dots(at)) {
        at = target(at + 3, names);
      } else if (!array && is(v_, at, Tok::Kind::name)) {
        // {key: target} and {name}: the key is a member looked up.
        if (member_denied(v_[at].text)) return npos;
        if (punct(v_, at + 1, ":")) at = target(at + 2, names);
        else names.push_back(v_[at++].text);
      } else if (array) {
        at = target(at, names);
      } else {
        return npos;
      }
      if (at == npos) return npos;
      at = past_default(at);
      if (punct(v_, at, ",")) ++at;
      else if (!punct(v_, at, close)) return npos;
    }
    return at + 1;
  }
  // A default's expression binds nothing: its names are read where it stands.
  std::size_t past_default(std::size_t at) const { return punct(v_, at, "=") ? expression_end(at + 1) : at; }

  // Past an expression from `at`: to a "," or ";" outside brackets, the bracket that closes around it, or where
  // the next statement starts on a new line.
  std::size_t expression_end(std::size_t at) const {
    int depth = 0;
    for (const std::size_t from = at; at < v_.size(); ++at) {
      const Tok& t = v_[at];
      if (opens(t)) {
        ++depth;
        continue;
      }
      if (closes(t)) {
        if (depth-- == 0) return at;
        continue;
      }
      if (depth == 0 && (punct(v_, at, ",") || punct(v_, at, ";"))) return at;
      if (depth == 0 && at > from && next_statement(at)) return at;
    }
    return at;
  }

  // const a = 1, {b, c} = d; for (const x of y): each target, and a module taken by require whole.
  bool declaration(std::size_t at, Span span) {
    for (;;) {
      std::vector<std::string> names;
      const std::size_t name_at = at;
      at = target(at, names);
      if (at == npos) return false;
      if (punct(v_, at, "=") && is(v_, at + 1, Tok::Kind::name, "require") && punct(v_, at + 2, "(") &&
          is(v_, at + 3, Tok::Kind::string) && punct(v_, at + 4, ")") && !punct(v_, at + 5, "."))
        if (const auto module = module_named(v_[at + 3].text)) {
          // The module itself, never a part of it or a value made of it.
          if (!is(v_, name_at, Tok::Kind::name) || name_at == 0 || is(v_, name_at - 1, Tok::Kind::punct) ||
              !(at + 5 == v_.size() || punct(v_, at + 5, ";") || punct(v_, at + 5, ",") ||
                is(v_, at + 5, Tok::Kind::name)) ||
              out_.modules.contains(names[0]) || out_.locals.contains(names[0]))
            return false;
          out_.modules[names[0]] = *module;
          return true;
        }
      if (!bind(names, span)) return false;
      if (!punct(v_, at, "=")) return true;
      at = expression_end(at + 1);
      if (!punct(v_, at, ",")) return true;
      ++at;
    }
  }

  // import fs from 'fs' and import * as fs from 'fs'; any other import asks.
  bool import_statement(std::size_t k) {
    std::size_t at = k + 1;
    if (punct(v_, at, "*") && is(v_, at + 1, Tok::Kind::name, "as")) at += 2;
    if (!is(v_, at, Tok::Kind::name) || !is(v_, at + 1, Tok::Kind::name, "from") || !is(v_, at + 2, Tok::Kind::string))
      return false;
    const auto module = module_named(v_[at + 2].text);
    if (!module || out_.modules.contains(v_[at].text) || out_.locals.contains(v_[at].text)) return false;
    out_.modules[v_[at].text] = *module;
    return true;
  }

  const std::vector<Tok>& v_;
  Bindings out_;
};

bool plain_paths(const std::vector<std::string>& reads) {
  return std::none_of(reads.begin(), reads.end(), [](const std::string& p) {
    return p.empty() || p.find('\\') != std::string::npos || p.find('\n') != std::string::npos;
  });
}

// Each name checked in turn, against its binding, the listed globals and modules, or as a value's member.
class Reader {
 public:
  Reader(const std::vector<Tok>& v, const Bindings& bound) : v_(v), bound_(bound) {
    std::vector<std::string> fs_names;
    for (const auto& [name, module] : bound.modules)
      if (module == "fs") fs_names.push_back(name);
    if (!bound.modules.contains("fs")) fs_names.emplace_back("fs");
    listed_ = js_listed_names(v, fs_names);
  }

  std::optional<JavaScriptReads> read() {
    for (std::size_t k = 0; k < v_.size();) {
      if (js_computed_lookup(v_, k)) return std::nullopt;
      k = v_[k].kind == Tok::Kind::name ? name(k) : k + 1;
      if (k == npos) return std::nullopt;
    }
    if (!plain_paths(out_.files)) return std::nullopt;
    return std::move(out_);
  }

 private:
  static constexpr std::size_t npos = std::string::npos;

  bool after(std::size_t k, std::initializer_list<std::string_view> words) const {
    return k > 0 && v_[k - 1].kind == Tok::Kind::name && one_of(v_[k - 1].text, words);
  }
  // A member of a global or module given a new value changes what later code, node's own included, calls.
  bool assigned(std::size_t k) const { return punct(v_, k, "=") && !punct(v_, k + 1, "=") && !punct(v_, k + 1, ">"); }

  // The name at `k`: the index past what it starts, or npos.
  std::size_t name(std::size_t k) {
    const std::string& w = v_[k].text;
    // A member of a value: data of the files read, texts, numbers, arrays and their methods. A key of an object
    // literal is one too (in a pattern it is looked up).
    if (member(v_, k) || (k > 0 && (punct(v_, k - 1, "{") || punct(v_, k - 1, ",")) && punct(v_, k + 1, ":")))
      return member_denied(w) ? npos : k + 1;
    if (bound_.local(w, k)) return k + 1;
    if (w == "new") {
      const Global* g = is(v_, k + 1, Tok::Kind::name) ? global(v_[k + 1].text) : nullptr;
      return g && g->construct ? k + 2 : npos;
    }
    if (plain_keyword(w)) return k + 1;
    // node -e and -p have fs, path and os as globals too.
    const auto module = bound_.modules.find(w);
    if (module != bound_.modules.end() || module_named(w)) {
      if (after(k, {"const", "let", "var", "import", "as"})) return k + 1;
      return module_use(k, module != bound_.modules.end() ? module->second : *module_named(w));
    }
    if (w == "import") {
      // Bound above: import NAME from 'module'.
      while (k < v_.size() && !is(v_, k, Tok::Kind::string)) ++k;
      return k + 1;
    }
    if (w == "require") return required(k);
    if (w == "process") return process_use(k);
    return global_use(k);
  }

  // NAME.member of a module at `k`, fs's read calls judged by path.
  std::size_t module_use(std::size_t k, std::string_view module) {
    if (module == "fs") {
      const bool read = punct(v_, k + 1, ".") && is(v_, k + 2, Tok::Kind::name) &&
                        one_of(v_[k + 2].text, {"readFileSync", "readdirSync", "existsSync", "statSync"}) &&
                        punct(v_, k + 3, "(");
      return read ? js_read_path(v_, k + 4, listed_, out_.files) : npos;
    }
    if (!punct(v_, k + 1, ".") || !is(v_, k + 2, Tok::Kind::name) || !module_member(module, v_[k + 2].text) ||
        assigned(k + 3))
      return npos;
    return k + 3;
  }

  // require('./x.json') parses the file; a module is bound whole (above) or used at once for one member.
  std::size_t required(std::size_t k) {
    if (!punct(v_, k + 1, "(") || !is(v_, k + 2, Tok::Kind::string) || !punct(v_, k + 3, ")")) return npos;
    const std::string& what = v_[k + 2].text;
    if (what.ends_with(".json") && (what.starts_with("./") || what.starts_with("../") || what.starts_with("/"))) {
      out_.files.push_back(what);
      out_.required.push_back(what);
      return k + 4;
    }
    const auto taken = module_named(what);
    if (!taken) return npos;
    if (k >= 3 && punct(v_, k - 1, "=") && is(v_, k - 2, Tok::Kind::name) && bound_.modules.contains(v_[k - 2].text) &&
        !member(v_, k - 2))
      return k + 4;
    return module_use(k + 3, *taken);
  }

  std::size_t process_use(std::size_t k) {
    if (!punct(v_, k + 1, ".") || !is(v_, k + 2, Tok::Kind::name)) return npos;
    const std::string& m = v_[k + 2].text;
    if (m == "env") {
      // One variable by its plain name; the whole environment holds the secrets.
      if (!punct(v_, k + 3, ".") || !is(v_, k + 4, Tok::Kind::name) || member_denied(v_[k + 4].text) || assigned(k + 5))
        return npos;
      out_.variables.push_back(v_[k + 4].text);
      return k + 5;
    }
    if ((m == "stdout" || m == "stderr") && punct(v_, k + 3, ".") && is(v_, k + 4, Tok::Kind::name, "write"))
      return k + 5;
    if (!one_of(m, {"version", "versions", "platform", "arch", "argv", "cwd", "exit", "exitCode", "execPath", "pid",
                    "uptime"}) ||
        (m != "exitCode" && assigned(k + 3)))
      return npos;
    return k + 3;
  }

  std::size_t global_use(std::size_t k) const {
    const Global* g = global(v_[k].text);
    if (!g) return npos;
    if (punct(v_, k + 1, ".") && is(v_, k + 2, Tok::Kind::name) && one_of(v_[k + 2].text, g->members) &&
        !assigned(k + 3))
      return k + 3;
    const bool handed =
        k > 0 && (punct(v_, k - 1, "(") || punct(v_, k - 1, ",")) && (punct(v_, k + 1, ")") || punct(v_, k + 1, ","));
    return (g->call && punct(v_, k + 1, "(")) || (g->value && handed) ? k + 1 : npos;
  }

  const std::vector<Tok>& v_;
  const Bindings& bound_;
  std::map<std::string, std::string> listed_;
  JavaScriptReads out_;
};

std::optional<JavaScriptReads> read(std::string_view code) {
  // node takes <!-- and --> as comments to the line's end, and a first line's #! too: what follows them there is
  // not what is read here.
  if (code.find("<!--") != std::string_view::npos || code.find("-->") != std::string_view::npos) return std::nullopt;
  const auto toks = code_tokens(code, false);
  if (!toks) return std::nullopt;
  for (const Tok& t : *toks)
    if (t.kind == Tok::Kind::punct && std::string_view("()[]{},;:.+-*/%=<>!&|^~?").find(t.text) == std::string::npos)
      return std::nullopt;
  const auto bound = Binder(*toks).run();
  if (!bound) return std::nullopt;
  return Reader(*toks, *bound).read();
}

}  // namespace
}  // namespace javascript_reading

std::optional<JavaScriptReads> read_javascript_code(std::string_view code) { return javascript_reading::read(code); }

}  // namespace vantro::policy_core
