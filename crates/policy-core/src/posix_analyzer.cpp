#include "vantro/policy_core/posix_analyzer.hpp"

#include <array>

#include "vantro/policy_core/command_spec.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

// After the first sixteen: names that run programs or change what later words mean (HOME for ~, PS4
// expanded under set -x, the pager and editor variables, git's configuration and program variables).
constexpr std::array<std::string_view, 39> kDangerousEnv{
    "PATH", "IFS", "ENV", "BASH_ENV", "SHELL", "CDPATH", "PYTHONPATH", "PYTHONSTARTUP", "NODE_OPTIONS",
    "PERL5OPT", "PERL5LIB", "RUBYOPT", "GIT_SSH", "GIT_SSH_COMMAND", "GIT_ASKPASS", "SSH_ASKPASS",
    "PROMPT_COMMAND", "HOME", "PS4", "SHELLOPTS", "BASHOPTS", "PAGER", "EDITOR", "VISUAL", "MANPAGER",
    "LESSOPEN", "LESSCLOSE", "BROWSER", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_CONFIG_GLOBAL",
    "GIT_CONFIG_SYSTEM", "GIT_CONFIG", "GIT_EXTERNAL_DIFF", "GIT_PAGER", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR",
    "GIT_EXEC_PATH", "GIT_PROXY_COMMAND"};
// The shells whose -c payload is analysed; the last few are rarer relatives that take the same flags.
constexpr std::array<std::string_view, 12> kShells{"sh",  "bash", "dash", "zsh",  "ksh",  "fish",
                                                   "csh", "tcsh", "mksh", "yash", "ash",  "rbash"};
constexpr std::array<std::string_view, 13> kInterpreters{"python", "python2", "python3", "node", "nodejs",
                                                         "ruby",   "perl",    "php",     "lua",  "deno",
                                                         "bun",    "pypy",    "pypy3"};
// Windows shells reached from a POSIX line: their payloads follow another syntax.
constexpr std::array<std::string_view, 6> kWindowsShells{"pwsh",    "pwsh.exe", "powershell",
                                                         "powershell.exe", "cmd", "cmd.exe"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view name) {
  for (auto n : list)
    if (n == name) return true;
  return false;
}

// "python3.12" runs the same interpreter as "python3": drop a version suffix.
std::string_view interpreter_family(std::string_view name) {
  if (in(kInterpreters, name)) return name;
  std::string_view base = name;
  while (!base.empty() && (is_ascii_digit(base.back()) || base.back() == '.')) base.remove_suffix(1);
  if (base.size() != name.size() && in(kInterpreters, base)) return base;
  return {};
}

std::string_view after_last_slash(std::string_view text) {
  auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool is_static(const Word& w) { return !w.is_dynamic(); }

// Text that names an array element, "x[$(cmd)]": bash evaluates the subscript as arithmetic
// wherever the text reaches one (test -v, let, printf -v, read, a variable used in $((...)) or
// ${!x}), and that runs the substitution even when the text was quoted.
bool runs_in_subscript(std::string_view text) {
  auto open = text.find('[');
  if (open == std::string_view::npos) return false;
  auto rest = text.substr(open + 1);
  return rest.find("$(") != std::string_view::npos || rest.find('`') != std::string_view::npos;
}

bool subscript_in_literal_text(const Word& w) {
  std::string text;
  for (const auto& p : w.parts)
    if (p.kind == WordPart::Kind::Literal) text += p.text;
  return runs_in_subscript(text);
}

// A command word the shell would expand before running: a glob or a brace list.
bool is_pattern_head(const Word& w) {
  if (!w.has_pattern) return false;
  auto text = *w.literal_text();
  if (text.find_first_of("*?{") != std::string::npos) return true;
  auto open = text.find('[');
  return open != std::string::npos && text.find(']', open + 1) != std::string::npos;
}

std::vector<const Word*> collect_positionals(std::span<const Word> words) {
  std::vector<const Word*> out;
  bool options = true;
  for (const auto& w : words) {
    auto lit = w.literal_text();
    if (options && lit) {
      if (*lit == "--") {
        options = false;
        continue;
      }
      if (lit->size() >= 2 && (*lit)[0] == '-') continue;
    }
    out.push_back(&w);
  }
  return out;
}

// The first element of collect_positionals, without building the list.
const Word* first_positional(std::span<const Word> words) {
  bool options = true;
  for (const auto& w : words) {
    if (options) {
      if (auto lit = w.literal_text()) {
        if (*lit == "--") {
          options = false;
          continue;
        }
        if (lit->size() >= 2 && (*lit)[0] == '-') continue;
      }
    }
    return &w;
  }
  return nullptr;
}

bool is_dynamic_arg(const Word& w) { return w.is_dynamic() || w.has_pattern; }

// ">&2" and ">&-" duplicate or close a descriptor; any other ">&word" is bash's "&>word".
bool is_descriptor_word(const Word& w) {
  auto lit = w.literal_text();
  if (!lit || lit->empty()) return false;
  if (*lit == "-") return true;
  std::string_view digits = *lit;
  if (digits.back() == '-') digits.remove_suffix(1);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Option letters that carry code, per interpreter family, and letters whose value is the rest of the
// word (or, for `separate`, the next word when the rest is empty).
// `digits` letters take an optional number and the cluster goes on (perl -l0ne).
struct InterpreterOptions {
  std::string_view family;
  std::string_view code;
  std::string_view value;
  std::string_view digits;
  bool separate;
};
constexpr InterpreterOptions kInterpreterOptions[] = {
    {"python", "c", "WXQ", "", true},       {"python2", "c", "WXQ", "", true}, {"python3", "c", "WXQ", "", true},
    {"pypy", "c", "WXQ", "", true},         {"pypy3", "c", "WXQ", "", true},   {"ruby", "e", "rICEFx", "0", true},
    {"perl", "eE", "MmICFDdix", "l0", false}, {"php", "rRBE", "dcz", "", true}, {"lua", "e", "l", "", true},
    {"node", "ep", "r", "", true},          {"nodejs", "ep", "r", "", true},   {"bun", "ep", "r", "", true}};

const InterpreterOptions* interpreter_options(std::string_view family) {
  for (const auto& o : kInterpreterOptions)
    if (o.family == family) return &o;
  return nullptr;
}

}  // namespace

std::string join_words(std::span<const Word> words) {
  std::string out;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k) out += ' ';
    out += words[k].render();
  }
  return out;
}

PosixAnalyzer::PosixAnalyzer(std::string_view workspace_root, std::string_view home)
    : roots_(PosixRoots::make(workspace_root, home)) {}

Operations PosixAnalyzer::analyze(std::string_view command, std::string_view cwd) {
  out_.clear();
  std::string start;
  if (!cwd.empty() && cwd[0] == '/') start = std::string(cwd);
  else start = roots_.workspace + "/" + std::string(cwd);
  AnalysisState state;
  state.cwd = roots_.resolver.resolve(start);
  analyze_text(command, state, 0);
  return std::move(out_);
}

void PosixAnalyzer::opaque(std::string reason, std::string snippet) {
  out_.emplace_back(Opaque{std::move(reason), std::move(snippet)});
}

void PosixAnalyzer::analyze_text(std::string_view text, AnalysisState& state, unsigned depth) {
  if (depth > kMaxNestingDepth) {
    opaque("recursion depth exceeded", first_chars(text, kSnippetChars));
    return;
  }
  auto tokens = tokenize(text);
  if (!tokens) {
    opaque("lex error: " + tokens.error(), first_chars(text, kSnippetChars));
    return;
  }
  auto nodes = parse(*tokens);
  if (!nodes) {
    opaque("parse error: " + nodes.error(), first_chars(text, kSnippetChars));
    return;
  }
  analyze_nodes(*nodes, state, depth);
}

void PosixAnalyzer::analyze_nodes(const std::vector<ShellNode>& nodes, AnalysisState& state, unsigned depth) {
  for (const auto& node : nodes) {
    switch (node.kind) {
      case ShellNode::Kind::Command:
        if (node.command.pipeline_stage) {
          // A pipeline stage runs in a subshell: its cd does not reach the next command.
          AnalysisState copy = state;
          analyze_simple_command(node.command, copy, depth);
        } else {
          analyze_simple_command(node.command, state, depth);
        }
        break;
      case ShellNode::Kind::Subshell: {
        AnalysisState copy = state;
        analyze_nodes(node.children, copy, depth);
        break;
      }
      case ShellNode::Kind::Opaque:
        opaque(node.reason, "");
        break;
      case ShellNode::Kind::Expansion:
        for (const auto& w : node.words) analyze_word_expansions(w, state, depth);
        break;
    }
  }
}

void PosixAnalyzer::analyze_word_expansions(const Word& word, const AnalysisState& state, unsigned depth) {
  for (const auto& part : word.parts) {
    if (part.kind == WordPart::Kind::CommandSubst || part.kind == WordPart::Kind::ProcessSubst) {
      AnalysisState copy = state;
      analyze_text(part.text, copy, depth + 1);
    } else if (part.kind == WordPart::Kind::Param) {
      analyze_parameter_text(part.text, state, depth);
    }
  }
}

// ${a:-$(cmd)} and $((1+$(cmd))) run the substitutions they hold.
void PosixAnalyzer::analyze_parameter_text(std::string_view text, const AnalysisState& state, unsigned depth) {
  if (text.find("$(") == std::string_view::npos && text.find('`') == std::string_view::npos &&
      text.find("<(") == std::string_view::npos && text.find(">(") == std::string_view::npos &&
      text.find("${") == std::string_view::npos)
    return;
  if (depth + 1 > kMaxNestingDepth) {
    opaque("recursion depth exceeded", first_chars(text, kSnippetChars));
    return;
  }
  auto tokens = tokenize(text);
  if (!tokens) {
    opaque("lex error: " + tokens.error(), first_chars(text, kSnippetChars));
    return;
  }
  for (const auto& t : *tokens) {
    if (t.kind == Token::Kind::Word) analyze_word_expansions(t.word, state, depth + 1);
    if (t.heredoc_body) analyze_word_expansions(*t.heredoc_body, state, depth + 1);
  }
}

void PosixAnalyzer::check_env_assignment(std::string_view written) {
  // An array subscript is arithmetic: a command substitution in it runs, even from quoted text.
  if (runs_in_subscript(written)) {
    opaque("array subscript " + std::string(written) + " runs a command substitution", "");
    return;
  }
  const std::string_view name = assignment_base_name(written);
  if (in(kDangerousEnv, name) || name.starts_with("LD_") || name.starts_with("DYLD_") ||
      name.starts_with("BASH_FUNC_") || (name.starts_with("GIT_") && !name.starts_with("GIT_AUTHOR_") &&
                                         !name.starts_with("GIT_COMMITTER_") && name != "GIT_TERMINAL_PROMPT"))
    opaque("env assignment " + std::string(name) + " can hijack what executes", "");
}

ResolvedPath PosixAnalyzer::resolve_word_path(const Word& word, const std::optional<std::string>& cwd) const {
  if (auto lit = word.literal_text()) return classify_posix_path(roots_, *lit, cwd, word.has_pattern);
  auto shown = word.render();
  return classify_unresolved_posix_path(shown, shown);
}

void PosixAnalyzer::push_path_operations(std::uint8_t access_code, const ResolvedPath& path) {
  switch (static_cast<AccessCode>(access_code)) {
    case AccessCode::read: out_.emplace_back(PathAccess{path, Access::read}); break;
    case AccessCode::write: out_.emplace_back(PathAccess{path, Access::write}); break;
    case AccessCode::delete_: out_.emplace_back(PathAccess{path, Access::delete_}); break;
    case AccessCode::move:
      out_.emplace_back(PathAccess{path, Access::read});
      out_.emplace_back(PathAccess{path, Access::delete_});
      break;
  }
}

void PosixAnalyzer::analyze_simple_command(const SimpleCommand& command, AnalysisState& state, unsigned depth) {
  for (const auto& a : command.assignments) {
    check_env_assignment(a.name);
    analyze_word_expansions(a.value, state, depth);
    if (subscript_in_literal_text(a.value))
      opaque("array subscript text with a command substitution", a.value.render());
  }
  for (const auto& w : command.words) {
    analyze_word_expansions(w, state, depth);
    if (subscript_in_literal_text(w)) opaque("array subscript text with a command substitution", w.render());
  }
  for (const auto& r : command.redirects) {
    if (r.target) analyze_word_expansions(*r.target, state, depth);
    if (r.heredoc_body) analyze_word_expansions(*r.heredoc_body, state, depth);
  }
  for (const auto& r : command.redirects) {
    if (!r.target) continue;
    if (r.op == RedirectOp::In) out_.emplace_back(PathAccess{resolve_word_path(*r.target, state.cwd), Access::read});
    else if (r.op == RedirectOp::Out || r.op == RedirectOp::Append || r.op == RedirectOp::ReadWrite ||
             (r.op == RedirectOp::DupOut && !is_descriptor_word(*r.target)))
      out_.emplace_back(PathAccess{resolve_word_path(*r.target, state.cwd), Access::write});
  }
  const auto& words = command.words;
  if (words.empty()) return;

  std::size_t i = 0;
  bool stdin_flag = false;
  std::optional<std::optional<std::string>> pending_cwd;
  std::string name;
  for (;;) {
    if (i >= words.size()) {
      if (stdin_flag) opaque("xargs with stdin-supplied command", join_words(words));
      return;
    }
    if (!is_static(words[i]) || is_pattern_head(words[i])) {
      opaque("dynamic command head", join_words(std::span(words).subspan(i)));
      return;
    }
    name = std::string(after_last_slash(*words[i].literal_text()));
    const WrapperSpec* spec = wrapper_for(name);
    if (!spec) break;
    if (spec->escalates) {
      Exec e{name, {}, false};
      for (std::size_t k = i; k < words.size(); ++k) {
        e.args.push_back(words[k].render());
        if (k > i && is_dynamic_arg(words[k])) e.dynamic_args = true;
      }
      out_.emplace_back(std::move(e));
    }
    if (spec->dynamic_args) stdin_flag = true;
    unsigned left = spec->skip_operands;
    ++i;
    bool restart = false;
    while (i < words.size() && !restart) {
      const Word& w = words[i];
      if (spec->skips_assignments && !w.parts.empty() && w.parts[0].kind == WordPart::Kind::Literal) {
        auto eq = w.parts[0].text.find('=');
        if (eq != std::string::npos && eq >= 1 && is_variable_name(std::string_view(w.parts[0].text).substr(0, eq))) {
          check_env_assignment(std::string_view(w.parts[0].text).substr(0, eq));
          ++i;
          continue;
        }
      }
      if (!is_static(w)) {
        opaque("dynamic token in " + name + " arguments — refusing to guess the command",
               join_words(std::span(words).subspan(i)));
        return;
      }
      std::string text = *w.literal_text();
      if (text == "--") {
        ++i;
        restart = true;
        break;
      }
      if (text.size() >= 2 && text[0] == '-') {
        auto r = match_flag(text, spec->flags);
        if (!r) {
          opaque("unknown option " + text + " to " + name + " — refusing to guess the command head",
                 join_words(std::span(words).subspan(i)));
          return;
        }
        if (contains_name(spec->split_flags, r->name)) {
          opaque(std::string(r->name) + " changes " + name + " argument parsing (not modeled)",
                 join_words(std::span(words).subspan(i)));
          return;
        }
        if (r->kind != FlagKind::switch_) {
          std::optional<ResolvedPath> value;
          if (r->value) {
            value = classify_posix_path(roots_, *r->value, state.cwd, false);
          } else if (i + 1 < words.size()) {
            ++i;
            value = resolve_word_path(words[i], state.cwd);
          }
          if (contains_name(spec->chdir_flags, r->name))
            pending_cwd = value ? value->resolved : std::optional<std::string>{};
          if (r->kind == FlagKind::path && value) out_.emplace_back(PathAccess{*value, Access::read});
        }
        ++i;
        continue;
      }
      if (left > 0) {
        --left;
        ++i;
        continue;
      }
      restart = true;
    }
    (void)restart;  // the words ran out or the wrapped command starts at i
  }

  AnalysisState copy;
  AnalysisState* st = &state;
  if (pending_cwd) {
    copy = state;
    copy.cwd = *pending_cwd;
    st = &copy;
  }
  const std::string text = *words[i].literal_text();
  std::span<const Word> args = std::span(words).subspan(i + 1);
  if (text.find('/') != std::string::npos)
    out_.emplace_back(Script{"direct", resolve_word_path(words[i], st->cwd)});
  if (name == "cd") {
    track_cd(args, *st);
    return;
  }
  if (name == "pushd") {
    if (st->dir_stack && st->dir_stack->depth >= kMaxDirStack) {
      ++st->untracked_pushes;
    } else {
      const std::size_t depth = st->dir_stack ? st->dir_stack->depth + 1 : 1;
      st->dir_stack = std::make_shared<const DirEntry>(DirEntry{st->cwd, st->dir_stack, depth});
    }
    track_cd(args, *st);
    return;
  }
  if (name == "popd") {
    if (st->untracked_pushes > 0) {
      --st->untracked_pushes;
      st->cwd.reset();
    } else if (!st->dir_stack) {
      st->cwd.reset();
    } else {
      st->cwd = st->dir_stack->dir;
      st->dir_stack = st->dir_stack->below;
    }
    if (!st->cwd) opaque("popd past the tracked dir stack — cwd untracked from here", "");
    return;
  }
  Exec e{name, {}, stdin_flag};
  for (std::size_t k = i; k < words.size(); ++k) {
    e.args.push_back(words[k].render());
    if (k > i && is_dynamic_arg(words[k])) e.dynamic_args = true;
  }
  out_.emplace_back(std::move(e));
  if (in(kShells, name)) {
    analyze_shell(name, args, *st, depth);
    return;
  }
  if (auto family = interpreter_family(name); !family.empty()) {
    analyze_interpreter(family == name ? name : family, args, *st);
    return;
  }
  if (in(kWindowsShells, name)) {
    opaque(name + " payload from a POSIX shell (not analyzed)", join_words(args));
    return;
  }
  if (name == "eval" || name == "trap") {
    analyze_code_argument(name, args, *st, depth);
    return;
  }
  if (name == "." || name == "source") {
    auto positionals = collect_positionals(args);
    if (!positionals.empty()) out_.emplace_back(Script{"source", resolve_word_path(*positionals[0], st->cwd)});
    st->cwd.reset();
    return;
  }
  check_editor(name, args);  // before the table: less and more are read-only commands there
  const std::size_t before = out_.size();
  const bool modelled = analyze_path_command(name, args, st->cwd);
  // A link into a .git folder lets later, ordinary writes reach git's settings and hooks.
  if (name == "ln")
    for (std::size_t k = before, end = out_.size(); k < end; ++k) {
      const auto* p = std::get_if<PathAccess>(&out_[k]);
      if (p && p->target.resolved && in_git_folder(*p->target.resolved))
        out_.emplace_back(PathAccess{p->target, Access::write});
    }
  if (modelled) return;
  if (analyze_code_command(name, args, *st, depth) == CodeCommand::done) return;
  record_outside_operands(args, st->cwd);
}

// eval runs its joined arguments; trap runs its first operand later on.
void PosixAnalyzer::analyze_code_argument(std::string_view name, std::span<const Word> args, AnalysisState& state,
                                          unsigned depth) {
  std::span<const Word> code = args;
  if (name == "trap") {
    auto positionals = collect_positionals(args);
    if (positionals.empty()) return;
    code = std::span<const Word>(positionals[0], 1);
  }
  if (code.empty()) return;
  std::string text;
  for (std::size_t k = 0; k < code.size(); ++k) {
    auto lit = code[k].literal_text();
    if (!lit) {
      opaque(std::string(name) + " with dynamic code", join_words(code));
      return;
    }
    if (k) text += ' ';
    text += *lit;
  }
  AnalysisState copy = state;
  analyze_text(text, copy, depth + 1);
}

void PosixAnalyzer::analyze_shell(std::string_view s, std::span<const Word> args, AnalysisState& state,
                                  unsigned depth) {
  bool expect_payload = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const Word& a = args[k];
    auto lit = a.literal_text();
    if (!lit) {
      if (expect_payload) opaque(std::string(s) + " -c with dynamic payload", a.render());
      else out_.emplace_back(Script{std::string(s), resolve_word_path(a, state.cwd)});
      return;
    }
    if (expect_payload) {
      AnalysisState copy = state;
      analyze_text(*lit, copy, depth + 1);
      return;
    }
    const std::string& t = *lit;
    if (t.empty() || t == "-" || (t[0] != '-' && t != "+o")) {
      out_.emplace_back(Script{std::string(s), resolve_word_path(a, state.cwd)});
      record_outside_operands(args.subspan(k + 1), state.cwd);
      return;
    }
    if (t == "-o" || t == "+o" || t == "--rcfile" || t == "--init-file") {
      ++k;
      continue;
    }
    if (t.starts_with("--")) continue;
    if (t.find('c') != std::string::npos) expect_payload = true;
  }
  opaque(std::string(s) + " reading commands from stdin", "");
}

void PosixAnalyzer::analyze_interpreter(std::string_view name, std::span<const Word> args,
                                        const AnalysisState& state) {
  std::size_t start = 0;
  if ((name == "bun" || name == "deno") && !args.empty() && args[0].literal_text() == "run") start = 1;
  if (name == "deno" && !args.empty() && args[0].literal_text() == "eval") {
    opaque("inline deno code (not analyzed)", args.size() > 1 ? args[1].render() : "");
    return;
  }
  const InterpreterOptions* options = interpreter_options(name);
  auto inline_code = [&](std::size_t k, std::string_view attached) {
    opaque("inline " + std::string(name) + " code (not analyzed)",
           !attached.empty() ? std::string(attached) : (k + 1 < args.size() ? args[k + 1].render() : ""));
  };
  for (std::size_t k = start; k < args.size(); ++k) {
    const Word& a = args[k];
    auto lit = a.literal_text();
    if (!lit) {
      out_.emplace_back(Script{std::string(name), resolve_word_path(a, state.cwd)});
      record_outside_operands(args.subspan(k + 1), state.cwd);
      return;
    }
    const std::string& t = *lit;
    if (t == "-" || t == "/dev/stdin" || t == "/dev/fd/0" || t == "/proc/self/fd/0") break;
    if (t == "-c" || t == "-e" || t == "-p" || t == "--eval" || t == "--print") {
      inline_code(k, {});
      return;
    }
    if (t.starts_with("--eval=") || t.starts_with("--print=")) {
      inline_code(k, std::string_view(t).substr(t.find('=') + 1));
      return;
    }
    if (t == "-m") {
      opaque("module execution (-m), no file path to bind to", join_words(args.subspan(k)));
      return;
    }
    if (t.size() >= 2 && t[0] == '-') {
      if (t[1] == '-' || !options) continue;
      // A cluster such as -Sc, -ne or -pi: the first letter that carries code or a value decides.
      for (std::size_t c = 1; c < t.size(); ++c) {
        if (options->code.find(t[c]) != std::string_view::npos) {
          inline_code(k, std::string_view(t).substr(c + 1));
          return;
        }
        if (t[c] == 'm' && options->family.starts_with("py")) {
          opaque("module execution (-m), no file path to bind to", join_words(args.subspan(k)));
          return;
        }
        if (options->digits.find(t[c]) != std::string_view::npos) {
          while (c + 1 < t.size() && is_ascii_digit(t[c + 1])) ++c;
          continue;
        }
        if (options->value.find(t[c]) != std::string_view::npos) {
          if (c + 1 == t.size() && options->separate) ++k;
          break;
        }
      }
      continue;
    }
    out_.emplace_back(Script{std::string(name), resolve_word_path(a, state.cwd)});
    record_outside_operands(args.subspan(k + 1), state.cwd);
    return;
  }
  opaque(std::string(name) + " reading code from stdin", "");
}

void PosixAnalyzer::track_cd(std::span<const Word> args, AnalysisState& state) {
  const Word* first = first_positional(args);
  if (!first) {
    state.cwd = roots_.home;
    out_.emplace_back(Cwd{ResolvedPath{"~", roots_.home, roots_.zone_of(roots_.home)}});
    return;
  }
  const Word& w = *first;
  auto lit = w.literal_text();
  if (!lit) {
    state.cwd.reset();
    opaque("cd to dynamic path — relative paths untracked from here", w.render());
    return;
  }
  if (*lit == "-") {
    state.cwd.reset();
    opaque("cd - (previous dir untracked) — cwd unknown from here", "cd -");
    return;
  }
  auto r = classify_posix_path(roots_, *lit, state.cwd, w.has_pattern);
  state.cwd = r.resolved;
  out_.emplace_back(Cwd{std::move(r)});
}

}  // namespace vantro::policy_core
