#include "vantro/policy_core/parser.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

enum class KwState { Normal, AfterFor, AfterForName, ForList, SkipCase, AfterFunction };

constexpr std::array<std::string_view, 14> kKeywords{"if", "then", "else", "elif", "fi", "while", "until",
                                                     "do", "done", "{",    "}",    "!",  "time",  "coproc"};

bool is_keyword(std::string_view w) {
  for (auto k : kKeywords)
    if (k == w) return true;
  return false;
}
// Compound commands open and close a level, so that a pipe after one marks all of it.
bool opens_compound(std::string_view w) { return w == "if" || w == "while" || w == "until" || w == "{"; }
bool closes_compound(std::string_view w) { return w == "fi" || w == "done" || w == "}"; }

}  // namespace

std::string_view assignment_base_name(std::string_view name) {
  if (name.ends_with('+')) name.remove_suffix(1);
  if (name.ends_with(']')) {
    auto open = name.find('[');
    if (open != std::string_view::npos) name = name.substr(0, open);
  }
  return name;
}

namespace {

std::optional<Assignment> as_assignment(const Word& w) {
  if (w.parts.empty() || w.parts[0].kind != WordPart::Kind::Literal) return std::nullopt;
  const std::string& first = w.parts[0].text;
  auto eq = first.find('=');
  if (eq == std::string::npos) return std::nullopt;
  // NAME+=value appends, NAME[subscript]=value sets an element (NAME[0] is NAME itself): the analyser
  // checks the name as written.
  std::string name = first.substr(0, eq);
  if (!is_variable_name(assignment_base_name(name))) return std::nullopt;
  Assignment a;
  a.name = std::move(name);
  a.value.has_pattern = w.has_pattern;
  if (eq + 1 < first.size()) a.value.parts.push_back({WordPart::Kind::Literal, first.substr(eq + 1), false});
  for (std::size_t k = 1; k < w.parts.size(); ++k) a.value.parts.push_back(w.parts[k]);
  return a;
}

struct PendingRedirect {
  std::optional<std::uint32_t> fd;
  RedirectOp op;
  std::optional<Word> body;
};

struct Level {
  std::size_t start = 0;   // first node of the current pipeline
  std::size_t marked = 0;  // nodes before this are marked already: each pipe marks only the new ones
  bool in_pipe = false;
  std::optional<std::size_t> header;  // a for loop's header node
  bool loop = false;                  // for, while or until: the body runs round after round
  std::size_t opened = 0;             // the first node inside
};

// One subshell's parse: the command being built, a redirect waiting for its word, and the compound
// commands open around them.
struct Frame {
  Frame(std::vector<ShellNode>& nodes, bool piped) : out(nodes), levels{fresh_level()}, inherited_pipe(piped) {}

  std::vector<ShellNode>& out;
  SimpleCommand cur;
  std::optional<PendingRedirect> pending;
  KwState st = KwState::Normal;
  std::vector<Level> levels;
  std::size_t piped_levels = 0;  // levels with in_pipe set
  bool inherited_pipe = false;   // a subshell that reads a pipe: all its commands may read it
  std::vector<Word> for_list;
  bool chained = false;                     // after && or ||, until the list ends
  std::optional<std::size_t> closed_while;  // the first node of a while loop just closed
  std::optional<std::vector<Word>> array;   // the words of the command's NAME=(…)

  Level fresh_level() const { return Level{out.size(), out.size(), false, std::nullopt, false, out.size()}; }
  void finish();
  void flush();
  void end_for_list();
  void end_command() {
    flush();
    finish();
    end_for_list();
  }
  void reset_level();
  void mark_level();
  void pipe();
  void open_level() { levels.push_back(fresh_level()); }
  void close_level();
  void opaque(std::string reason);
  bool take_header_word(const Word& w);
};

void Frame::finish() {
  if (!cur.assignments.empty() || !cur.words.empty() || !cur.redirects.empty()) {
    // Earlier stages are marked when the pipe after them is read; a stage after a pipe is marked here.
    cur.pipeline_stage = piped_levels > 0;
    cur.stdin_piped = piped_levels > 0 || inherited_pipe;
    ShellNode node;
    node.kind = ShellNode::Kind::Command;
    if (closed_while && cur.words.empty() && cur.assignments.empty())
      node.input_of_loop = static_cast<std::uint32_t>(*closed_while + 1);
    node.command = std::move(cur);
    if (array) node.words = std::move(*array);
    out.push_back(std::move(node));
  }
  cur = SimpleCommand{};
  if (array) array.reset();
  if (closed_while) closed_while.reset();
}

// A redirect still waiting for its word at the end of a command has none.
void Frame::flush() {
  if (pending) {
    cur.redirects.push_back(Redirect{std::nullopt, pending->fd, pending->op, std::move(pending->body)});
    pending.reset();
  }
}

// The words of a for list are expanded by the shell, so they go out as one Expansion node.
void Frame::end_for_list() {
  if (st == KwState::AfterFor || st == KwState::AfterForName || st == KwState::ForList) st = KwState::Normal;
  if (!for_list.empty()) {
    ShellNode node;
    node.kind = ShellNode::Kind::Expansion;
    node.words = std::move(for_list);
    out.push_back(std::move(node));
    for_list.clear();
  }
}

void Frame::reset_level() {
  if (levels.back().in_pipe) --piped_levels;
  const Level kept = levels.back();
  levels.back() = fresh_level();
  levels.back().header = kept.header;
  levels.back().loop = kept.loop;
  levels.back().opened = kept.opened;
}

// Marks the commands of the current pipeline that a pipe or & has not marked yet.
void Frame::mark_level() {
  Level& level = levels.back();
  for (std::size_t k = std::max(level.start, level.marked); k < out.size(); ++k)
    if (out[k].kind == ShellNode::Kind::Command) out[k].command.pipeline_stage = true;
  level.marked = out.size();
}

void Frame::pipe() {
  mark_level();
  if (!levels.back().in_pipe) ++piped_levels;
  levels.back().in_pipe = true;
}

void Frame::close_level() {
  if (levels.back().in_pipe) --piped_levels;
  if (levels.back().header) out[*levels.back().header].loop_end = out.size();
  if (levels.back().loop && !levels.back().header && levels.back().opened < out.size())
    closed_while = levels.back().opened;
  // Each round of a body that changes the folder starts where the last one ended; the body is read for one round.
  if (levels.back().loop)
    for (std::size_t k = levels.back().opened; k < out.size(); ++k) {
      const auto& c = out[k].command;
      const auto head =
          out[k].kind == ShellNode::Kind::Command && !c.words.empty() ? c.words[0].literal_text() : std::nullopt;
      if (head && (*head == "cd" || *head == "pushd" || *head == "popd")) {
        levels.pop_back();
        opaque("a loop's body changes the folder, so each round starts elsewhere (not analyzed)");
        return;
      }
    }
  levels.pop_back();
}

void Frame::opaque(std::string reason) {
  ShellNode node;
  node.kind = ShellNode::Kind::Opaque;
  node.reason = std::move(reason);
  out.push_back(std::move(node));
}

// Words after `for` and `function` name a variable, a list or a function; true when w was one of them.
bool Frame::take_header_word(const Word& w) {
  switch (st) {
    case KwState::AfterFor: {
      if (w.arithmetic) {
        // for ((...)): the header computes as a ((...)) command does, each time round.
        ShellNode node;
        node.kind = ShellNode::Kind::Command;
        node.command.words.push_back(w);
        node.may_be_skipped = chained || levels.size() > 2;
        levels.back().header = out.size();
        out.push_back(std::move(node));
        st = KwState::Normal;
        return true;
      }
      // The loop assigns its variable like NAME=value would.
      ShellNode node;
      node.kind = ShellNode::Kind::Command;
      node.command.assignments.push_back(Assignment{w.literal_text().value_or(w.render()), Word{}});
      node.may_be_skipped = chained || levels.size() > 2;
      levels.back().header = out.size();
      out.push_back(std::move(node));
      st = KwState::AfterForName;
      return true;
    }
    case KwState::AfterForName:
      if (w.literal_text() == "in") {
        st = KwState::ForList;
        return true;
      }
      st = KwState::Normal;
      return false;
    case KwState::ForList: for_list.push_back(w); return true;
    case KwState::AfterFunction: st = KwState::Normal; return true;
    case KwState::Normal:
    case KwState::SkipCase: return false;
  }
  return false;
}

class Parser {
 public:
  explicit Parser(const std::vector<Token>& t) : t_(t) {}
  bool parse(bool nested, int depth, std::vector<ShellNode>& out, bool piped = false);
  std::string error;

 private:
  void word(Frame& f, const Word& w);
  bool command_start(Frame& f, const Word& w);
  void keyword(Frame& f, std::string_view kw);
  bool left_paren(Frame& f, int depth);

  const std::vector<Token>& t_;
  std::size_t pos_ = 0;
};

bool Parser::parse(bool nested, int depth, std::vector<ShellNode>& out, bool piped) {
  if (depth > kMaxSubshellDepth) {
    error = "subshell nesting too deep";
    return false;
  }
  Frame f(out, piped);
  while (pos_ < t_.size()) {
    const Token& tk = t_[pos_++];
    switch (tk.kind) {
      case Token::Kind::Word: word(f, tk.word); break;
      case Token::Kind::Redirect:
        if (f.st == KwState::SkipCase) break;
        f.pending =
            PendingRedirect{tk.fd, tk.op, tk.heredoc_body ? std::optional<Word>(*tk.heredoc_body) : std::nullopt};
        break;
      case Token::Kind::AndIf:
      case Token::Kind::OrIf:
      case Token::Kind::Separator:
        f.end_command();
        f.reset_level();
        f.chained = tk.kind != Token::Kind::Separator;
        break;
      case Token::Kind::Pipe:
        f.end_command();
        f.pipe();
        break;
      case Token::Kind::Background:
        f.end_command();
        if (!f.out.empty()) {
          f.out.back().background = true;
          f.out.back().in_compound = f.levels.size() > 1;
        }
        f.chained = false;
        f.mark_level();
        f.reset_level();
        break;
      case Token::Kind::LeftParen:
        if (!left_paren(f, depth)) return false;
        break;
      case Token::Kind::RightParen:
        if (f.st == KwState::SkipCase || !nested) break;
        f.end_command();
        return true;
    }
  }
  f.end_command();
  if (nested) {
    error = "unterminated subshell";
    return false;
  }
  return true;
}

void Parser::word(Frame& f, const Word& w) {
  if (f.st == KwState::SkipCase) {
    if (w.literal_text() == "esac") f.st = KwState::Normal;
    return;
  }
  if (f.pending) {
    f.cur.redirects.push_back(Redirect{w, f.pending->fd, f.pending->op, std::move(f.pending->body)});
    f.pending.reset();
    return;
  }
  if (f.take_header_word(w)) return;
  if (f.cur.words.empty() && command_start(f, w)) return;
  f.cur.words.push_back(w);
}

// A command's first word may be a keyword or an assignment instead of its name; true when it was.
bool Parser::command_start(Frame& f, const Word& w) {
  auto lit = w.literal_text();
  if (lit && is_keyword(*lit)) {
    keyword(f, *lit);
    return true;
  }
  if (lit && *lit == "for") {
    f.st = KwState::AfterFor;
    f.open_level();
    f.levels.back().loop = true;
    return true;
  }
  if (lit && *lit == "case") {
    f.opaque("case statement (not modeled)");
    f.st = KwState::SkipCase;
    return true;
  }
  if (lit && *lit == "function") {
    f.opaque("function definition");
    f.st = KwState::AfterFunction;
    return true;
  }
  auto a = as_assignment(w);
  if (!a) return false;
  f.cur.assignments.push_back(std::move(*a));
  return true;
}

void Parser::keyword(Frame& f, std::string_view kw) {
  // `time -p cmd`: the keyword's option is not the command.
  if (kw == "time" && pos_ < t_.size() && t_[pos_].kind == Token::Kind::Word && t_[pos_].word.literal_text() == "-p")
    ++pos_;
  if (opens_compound(kw)) {
    f.open_level();
    f.levels.back().loop = kw == "while" || kw == "until";
  } else if (closes_compound(kw) && f.levels.size() > 1) f.close_level();
}

// `name ()` defines a function; any other ( opens a subshell. False when the subshell fails to parse.
bool Parser::left_paren(Frame& f, int depth) {
  if (f.st == KwState::SkipCase) return true;
  // NAME=(WORDS): the elements of an array, not a subshell.
  if (f.cur.words.empty() && f.cur.assignments.size() == 1 && f.cur.assignments[0].value.parts.empty() && !f.array) {
    std::vector<Word> elements;
    for (; pos_ < t_.size() && t_[pos_].kind != Token::Kind::RightParen; ++pos_) {
      if (t_[pos_].kind != Token::Kind::Word) {
        error = "an array's elements hold more than words";
        return false;
      }
      elements.push_back(t_[pos_].word);
    }
    if (pos_ >= t_.size()) {
      error = "unterminated array";
      return false;
    }
    ++pos_;
    f.array = std::move(elements);
    return true;
  }
  if (f.cur.words.size() == 1 && f.cur.assignments.empty() && pos_ < t_.size() &&
      t_[pos_].kind == Token::Kind::RightParen) {
    f.opaque("function definition '" + f.cur.words[0].render() + "'");
    f.cur = SimpleCommand{};
    ++pos_;
    return true;
  }
  f.finish();
  std::vector<ShellNode> inner;
  if (!parse(true, depth + 1, inner, f.piped_levels > 0 || f.inherited_pipe)) return false;
  ShellNode node;
  node.kind = ShellNode::Kind::Subshell;
  node.children = std::move(inner);
  f.out.push_back(std::move(node));
  return true;
}

}  // namespace

Outcome<std::vector<ShellNode>> parse(const std::vector<Token>& tokens) {
  Parser p(tokens);
  std::vector<ShellNode> out;
  out.reserve(tokens.size() / 2 + 1);
  if (!p.parse(false, 0, out)) return Outcome<std::vector<ShellNode>>::failure(p.error);
  return out;
}

}  // namespace vantro::policy_core
