#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantro/policy_core/parser.hpp"

using namespace vantro::policy_core;

namespace {

// One readable line per token: W(render), R(fd,op), or the operator's name.
std::vector<std::string> show(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) {
    switch (t.kind) {
      case Token::Kind::AndIf: out.push_back("&&"); break;
      case Token::Kind::OrIf: out.push_back("||"); break;
      case Token::Kind::Pipe: out.push_back("|"); break;
      case Token::Kind::Separator: out.push_back(";"); break;
      case Token::Kind::Background: out.push_back("&"); break;
      case Token::Kind::LeftParen: out.push_back("("); break;
      case Token::Kind::RightParen: out.push_back(")"); break;
      case Token::Kind::Redirect:
        out.push_back("R(" + (t.fd ? std::to_string(*t.fd) : std::string("-")) + "," +
                      std::to_string(static_cast<int>(t.op)) + ")");
        break;
      case Token::Kind::Word: out.push_back("W(" + t.word.render() + (t.word.has_pattern ? ",p" : "") + ")"); break;
    }
  }
  return out;
}

std::vector<std::string> lex(std::string_view text) {
  auto r = tokenize(text);
  if (!r) return {"error: " + r.error()};
  return show(*r);
}

// Commands as their rendered words, subshells in brackets, markers as text.
void show_nodes(const std::vector<ShellNode>& nodes, std::vector<std::string>& out) {
  for (const auto& n : nodes) {
    switch (n.kind) {
      case ShellNode::Kind::Command: {
        std::string line;
        for (const auto& a : n.command.assignments) line += a.name + "=" + a.value.render() + " ";
        for (const auto& w : n.command.words) line += w.render() + " ";
        for (const auto& r : n.command.redirects)
          line += 'R' + std::to_string(static_cast<int>(r.op)) + ":" + (r.target ? r.target->render() : "-") + " ";
        if (n.command.pipeline_stage) line += "|";
        if (n.background) line += " &";
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
        break;
      }
      case ShellNode::Kind::Subshell:
        out.push_back("[");
        show_nodes(n.children, out);
        out.push_back("]");
        break;
      case ShellNode::Kind::Opaque: out.push_back("<" + n.reason + ">"); break;
      case ShellNode::Kind::Expansion: {
        std::string line = "in:";
        for (const auto& w : n.words) line += ' ' + w.render();
        out.push_back(line);
        break;
      }
    }
  }
}

std::vector<std::string> parsed(std::string_view text) {
  auto t = tokenize(text);
  if (!t) return {"lex error: " + t.error()};
  auto n = parse(*t);
  if (!n) return {"parse error: " + n.error()};
  std::vector<std::string> out;
  show_nodes(*n, out);
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(Lexer, TokensAndWords) {
  struct Case {
    const char* text;
    Lines tokens;
  };
  const Case cases[] = {
      {"echo a#b #c", {"W(echo)", "W(a#b)"}},
      {"2>&1", {"R(2,6)", "W(1)"}},
      {"10>x", {"R(10,1)", "W(x)"}},
      {"99999999999>x", {"R(4294967295,1)", "W(x)"}},
      {"a2>x", {"W(a2)", "R(-,1)", "W(x)"}},
      {"cmd &> log", {"W(cmd)", "R(-,1)", "W(log)"}},
      {"cmd &>> log", {"W(cmd)", "R(-,2)", "W(log)"}},
      {"echo ''", {"W(echo)", "W()"}},
      {"echo \\\nx", {"W(echo)", "W(x)"}},
      {"ls *.txt", {"W(ls)", "W(*.txt,p)"}},
      {"ls '*.txt' \\*.txt", {"W(ls)", "W(*.txt)", "W(*.txt)"}},
      {"echo ${a:-b}", {"W(echo)", "W($a:-b)"}},
      {"echo $((1+(2*3)))", {"W(echo)", "W($((1+(2*3))))"}},
      {"a;;b", {"W(a)", ";", "W(b)"}},
      {"a;&b", {"W(a)", ";", "&", "W(b)"}},
      {"echo `date` $(date)", {"W(echo)", "W($(date))", "W($(date))"}},
      {"echo $(echo ')')", {"W(echo)", "W($(echo ')'))"}},
      {"cat <(ls) >(wc)", {"W(cat)", "W(<(ls))", "W(>(wc))"}},
      {"a && b || c | d &", {"W(a)", "&&", "W(b)", "||", "W(c)", "|", "W(d)", "&"}},
      {"x <<< s <& 3 >> f", {"W(x)", "R(-,4)", "W(s)", "R(-,5)", "W(3)", "R(-,2)", "W(f)"}},
      {"echo $10 $@", {"W(echo)", "W($10)", "W($@)"}},
      {"echo \"a\\$b $c\"", {"W(echo)", "W(a$b $c)"}},
      // ANSI-C and locale quoting are not static text.
      {"$'\\x72\\x6d' -rf", {"W($'\\x72\\x6d')", "W(-rf)"}},
      {"$\"rm\" x", {"W($\"rm\")", "W(x)"}},
      {"echo 'a", {"error: unterminated single quote"}},
      {"echo \"a", {"error: unterminated double quote"}},
      {"echo `a", {"error: unterminated backtick"}},
      {"echo ${a", {"error: unterminated ${"}},
      {"echo $(a", {"error: unbalanced parentheses in substitution"}},
      {"cat <<", {"error: heredoc without delimiter"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.tokens) << c.text;
}

TEST(Lexer, HeredocBodies) {
  // A quoted delimiter: the body is skipped whole.
  EXPECT_EQ(lex("cat <<'EOF'\nrm -rf /\nEOF\nls"), (Lines{"W(cat)", "R(-,3)", "W(EOF)", ";", "W(ls)"}));
  // Only the delimiter exactly ends it, after <<-'s leading tabs: blanks around it or a carriage return leave the
  // lines after it in the body, which is where the shell keeps them.
  EXPECT_EQ(lex("cat <<'EOF'\nrm -rf /\n  EOF  \nls"), (Lines{"W(cat)", "R(-,3)", "W(EOF)", ";"}));
  EXPECT_EQ(lex("cat <<'EOF'\nrm -rf /\nEOF\r\nls"), (Lines{"W(cat)", "R(-,3)", "W(EOF)", ";"}));
  EXPECT_EQ(lex("cat <<-'EOF'\n\trm -rf /\n\t\tEOF\nls"), (Lines{"W(cat)", "R(-,3)", "W(EOF)", ";", "W(ls)"}));
  auto tabs = tokenize("python3 <<-'EOF'\n\tprint(1)\n\tEOF\n");
  ASSERT_TRUE(tabs);
  ASSERT_TRUE((*tabs)[1].heredoc_body);
  EXPECT_EQ((*tabs)[1].heredoc_body->literal_text(), "print(1)\n");
  EXPECT_EQ(lex("cat <<EOF"), (Lines{"W(cat)", "R(-,3)", "W(EOF)"}));
  // An unquoted delimiter: the body's substitutions are kept for analysis.
  auto t = tokenize("cat <<EOF\nhello $(rm -rf ~)\nEOF\n");
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)[1].heredoc_body);
  EXPECT_EQ((*t)[1].heredoc_body->render(), "hello $(rm -rf ~)\n");
  // A quoted one: the body is kept as written, with nothing to expand.
  auto quoted = tokenize("cat <<\"EOF\"\n$(rm -rf ~)\nEOF\n");
  ASSERT_TRUE(quoted);
  ASSERT_TRUE((*quoted)[1].heredoc_body);
  EXPECT_EQ((*quoted)[1].heredoc_body->literal_text(), "$(rm -rf ~)\n");
}

TEST(Parser, FlatCommands) {
  struct Case {
    const char* text;
    Lines nodes;
  };
  const Case cases[] = {
      {"if [ -f x ]; then rm x; fi", {"[ -f x ]", "rm x"}},
      {"while read l; do echo $l; done", {"read l", "echo $l"}},
      {"for f in a b; do rm $f; done", {"f=", "in: a b", "rm $f"}},
      {"for f in $(ls); do rm $f; done", {"f=", "in: $(ls)", "rm $f"}},
      {"case $x in a) rm -rf /;; esac; ls", {"<case statement (not modeled)>", "ls"}},
      {"f() { rm x; }", {"<function definition 'f'>", "rm x"}},
      {"function g { rm y; }", {"<function definition>", "rm y"}},
      {"(cd /tmp && rm x) | wc", {"[", "cd /tmp", "rm x", "]", "wc |"}},
      {"echo (x)", {"echo", "[", "x", "]"}},
      {"echo a ) b", {"echo a b"}},
      {"(echo a", {"parse error: unterminated subshell"}},
      {"A=1 B=$(id) env C=2", {"A=1 B=$(id) env C=2"}},
      {"A=1", {"A=1"}},
      {"1A=x =y", {"1A=x =y"}},
      {"cat > out.txt < in.txt", {"cat R1:out.txt R0:in.txt"}},
      {"echo hi >", {"echo hi R1:-"}},
      {"ls > >x", {"ls R1:x"}},
      {"if", {}},
      // Pipeline stages and background jobs run in subshells of their own.
      {"a; cd x | b; c", {"a", "cd x |", "b |", "c"}},
      {"{ cd x; } | cat", {"cd x |", "cat |"}},
      {"a && cd x & b", {"a", "cd x | &", "b"}},
      {"(a; b) & c", {"[", "a", "b", "]", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.nodes) << c.text;
}

TEST(Parser, NestingDepthIsBounded) {
  std::string deep(100000, '(');
  EXPECT_EQ(parsed(deep), (Lines{"parse error: subshell nesting too deep"}));
  std::string ok = std::string(kMaxSubshellDepth, '(') + "ls" + std::string(kMaxSubshellDepth, ')');
  EXPECT_EQ(parsed(ok).size(), static_cast<std::size_t>(2 * kMaxSubshellDepth + 1));
}
