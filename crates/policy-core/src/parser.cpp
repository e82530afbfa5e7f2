#include "vantro/policy_core/parser.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

enum class KwState { Normal, AfterFor, AfterForName, ForList, SkipCase, AfterFunction };

constexpr std::array<std::string_view, 14> kKeywords{
    "if", "then", "else", "elif", "fi", "while", "until", "do", "done", "{", "}", "!", "time", "coproc"};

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
};

class Parser {
 public:
  explicit Parser(const std::vector<Token>& t) : t_(t) {}
  bool parse(bool nested, int depth, std::vector<ShellNode>& out);
  std::string error;

 private:
  const std::vector<Token>& t_;
  std::size_t pos_ = 0;
};

bool Parser::parse(bool nested, int depth, std::vector<ShellNode>& out) {
  if (depth > kMaxSubshellDepth) {
    error = "subshell nesting too deep";
    return false;
  }
  SimpleCommand cur;
  std::optional<PendingRedirect> pending;
  KwState st = KwState::Normal;
  std::vector<Level> levels{Level{out.size(), out.size(), false}};
  std::size_t piped_levels = 0;  // levels with in_pipe set
  std::vector<Word> for_list;

  auto in_pipe = [&] { return piped_levels > 0; };
  auto reset_level = [&](Level fresh) {
    if (levels.back().in_pipe) --piped_levels;
    levels.back() = fresh;
  };
  auto finish = [&] {
    if (!cur.assignments.empty() || !cur.words.empty() || !cur.redirects.empty()) {
      cur.pipeline_stage = in_pipe();
      ShellNode node;
      node.kind = ShellNode::Kind::Command;
      node.command = std::move(cur);
      out.push_back(std::move(node));
    }
    cur = SimpleCommand{};
  };
  auto flush = [&] {
    if (pending) {
      cur.redirects.push_back(Redirect{std::nullopt, pending->fd, pending->op, std::move(pending->body)});
      pending.reset();
    }
  };
  auto end_for_list = [&] {
    if (st == KwState::AfterFor || st == KwState::AfterForName || st == KwState::ForList) st = KwState::Normal;
    if (!for_list.empty()) {
      ShellNode node;
      node.kind = ShellNode::Kind::Expansion;
      node.words = std::move(for_list);
      out.push_back(std::move(node));
      for_list.clear();
    }
  };
  auto mark_level = [&](Level& level) {
    for (std::size_t k = std::max(level.start, level.marked); k < out.size(); ++k)
      if (out[k].kind == ShellNode::Kind::Command) out[k].command.pipeline_stage = true;
    level.marked = out.size();
  };
  auto opaque = [&](std::string reason) {
    ShellNode node;
    node.kind = ShellNode::Kind::Opaque;
    node.reason = std::move(reason);
    out.push_back(std::move(node));
  };

  while (pos_ < t_.size()) {
    const Token& tk = t_[pos_++];
    switch (tk.kind) {
      case Token::Kind::Word: {
        const Word& w = tk.word;
        if (st == KwState::SkipCase) {
          if (w.literal_text() == "esac") st = KwState::Normal;
          break;
        }
        if (pending) {
          cur.redirects.push_back(Redirect{w, pending->fd, pending->op, std::move(pending->body)});
          pending.reset();
          break;
        }
        if (st == KwState::AfterFor) {
          // The loop assigns its variable like NAME=value would.
          ShellNode node;
          node.kind = ShellNode::Kind::Command;
          node.command.assignments.push_back(Assignment{w.literal_text().value_or(w.render()), Word{}});
          out.push_back(std::move(node));
          st = KwState::AfterForName;
          break;
        }
        if (st == KwState::AfterForName) {
          if (w.literal_text() == "in") { st = KwState::ForList; break; }
          st = KwState::Normal;
        }
        if (st == KwState::ForList) { for_list.push_back(w); break; }
        if (st == KwState::AfterFunction) { st = KwState::Normal; break; }
        if (cur.words.empty()) {
          auto lit = w.literal_text();
          if (lit && is_keyword(*lit)) {
            // `time -p cmd`: the keyword's option is not the command.
            if (*lit == "time" && pos_ < t_.size() && t_[pos_].kind == Token::Kind::Word &&
                t_[pos_].word.literal_text() == "-p")
              ++pos_;
            if (opens_compound(*lit)) {
              levels.push_back(Level{out.size(), out.size(), false});
            } else if (closes_compound(*lit) && levels.size() > 1) {
              if (levels.back().in_pipe) --piped_levels;
              levels.pop_back();
            }
            break;
          }
          if (lit && *lit == "for") {
            st = KwState::AfterFor;
            levels.push_back(Level{out.size(), out.size(), false});
            break;
          }
          if (lit && *lit == "case") {
            opaque("case statement (not modeled)");
            st = KwState::SkipCase;
            break;
          }
          if (lit && *lit == "function") {
            opaque("function definition");
            st = KwState::AfterFunction;
            break;
          }
          if (auto a = as_assignment(w)) {
            cur.assignments.push_back(std::move(*a));
            break;
          }
        }
        cur.words.push_back(w);
        break;
      }
      case Token::Kind::Redirect:
        if (st == KwState::SkipCase) break;
        pending = PendingRedirect{tk.fd, tk.op,
                                  tk.heredoc_body ? std::optional<Word>(*tk.heredoc_body) : std::nullopt};
        break;
      case Token::Kind::AndIf:
      case Token::Kind::OrIf:
      case Token::Kind::Separator:
        flush();
        finish();
        end_for_list();
        reset_level(Level{out.size(), out.size(), false});
        break;
      case Token::Kind::Pipe:
        flush();
        finish();
        end_for_list();
        mark_level(levels.back());
        if (!levels.back().in_pipe) ++piped_levels;
        levels.back().in_pipe = true;
        break;
      case Token::Kind::Background:
        flush();
        finish();
        end_for_list();
        mark_level(levels.back());
        reset_level(Level{out.size(), out.size(), false});
        break;
      case Token::Kind::LeftParen: {
        if (st == KwState::SkipCase) break;
        if (cur.words.size() == 1 && cur.assignments.empty() && pos_ < t_.size() &&
            t_[pos_].kind == Token::Kind::RightParen) {
          opaque("function definition '" + cur.words[0].render() + "'");
          cur = SimpleCommand{};
          ++pos_;
          break;
        }
        finish();
        std::vector<ShellNode> inner;
        if (!parse(true, depth + 1, inner)) return false;
        ShellNode node;
        node.kind = ShellNode::Kind::Subshell;
        node.children = std::move(inner);
        out.push_back(std::move(node));
        break;
      }
      case Token::Kind::RightParen:
        if (st == KwState::SkipCase || !nested) break;
        flush();
        finish();
        end_for_list();
        return true;
    }
  }
  flush();
  finish();
  end_for_list();
  if (nested) {
    error = "unterminated subshell";
    return false;
  }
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
