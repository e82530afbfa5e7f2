// Names a confined command's mktemp makes: they lie in the TMPDIR made for that command alone, which the
// confinement lets it write and which is removed once the command has ended.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "plain_variables.hpp"
#include "vantro/policy_core/known_forms.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {
namespace {

// Where such a name stands while the line is judged. The line itself never names it (see note_private_temps).
constexpr std::string_view kPrivateTemp = "/tmp/.vantro-private-tmp";

bool temp_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool names_variable(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !temp_name_char(text[at - 1])) && (end >= text.size() || !temp_name_char(text[end]))) return true;
  }
  return false;
}

// Builtins whose operands may be names they set.
constexpr std::string_view kSetters[] = {"read",    "unset",     "export",  "declare", "typeset", "local",  "readonly",
                                         "mapfile", "readarray", "getopts", "printf",  "let",     "source", "."};

}  // namespace

// How many times the nodes (and the code of their traps and evals) may give `name` a value.
std::size_t times_set(const std::vector<ShellNode>& nodes, std::string_view name, unsigned depth) {
  std::size_t n = 0;
  for (const auto& node : nodes) {
    n += times_set(node.children, name, depth);
    const auto& c = node.command;
    for (const auto& a : c.assignments) n += assignment_base_name(a.name) == name ? 1 : 0;
    if (c.words.empty()) continue;
    const auto head = c.words[0].literal_text();
    if (!head) {
      ++n;
      continue;
    }
    const bool runs_code = *head == "trap" || *head == "eval";
    const bool setter = std::find(std::begin(kSetters), std::end(kSetters), *head) != std::end(kSetters);
    auto set_by_code = [&](const std::optional<std::string>& code) -> std::size_t {
      if (!code || depth >= 4) return 1;
      const auto tokens = tokenize(*code);
      if (!tokens) return 1;
      const auto inner = parse(*tokens);
      return inner ? times_set(*inner, name, depth + 1) : 1;
    };
    for (std::size_t k = 1; k < c.words.size() && (runs_code || setter); ++k) {
      const auto text = c.words[k].literal_text();
      if (setter && names_variable(text ? *text : c.words[k].render(), name)) ++n;
      if (runs_code) n += set_by_code(text);
    }
  }
  return n;
}

namespace {

// A failed mktemp prints nothing, and "$NAME"/x is then /x: a template or suffix mktemp refuses (too few X's, a
// separator, a name too long, two templates) would let the line choose that.
bool cannot_fail_by_its_words(const std::vector<std::string>& args) {
  constexpr std::size_t kLongest = 64;
  std::size_t templates = 0;
  bool suffixed = false, ends_in_x = true;
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& w = args[k];
    if (w.starts_with("--suffix=")) {
      const auto suffix = std::string_view(w).substr(9);
      if (suffix.find('/') != std::string_view::npos || suffix.size() > kLongest) return false;
      suffixed = true;
      continue;
    }
    if (w.starts_with('-')) continue;
    if (++templates > 1 || w.size() > kLongest) return false;
    const auto last_x = w.rfind("XXX");
    if (last_x == std::string::npos) return false;
    ends_in_x = w.ends_with('X');
  }
  return !suffixed || ends_in_x;
}

// `$(mktemp …)` whose words make a name in TMPDIR.
bool private_temp_value(const Word& value) {
  if (value.parts.size() != 1 || value.parts[0].kind != WordPart::Kind::CommandSubst) return false;
  const auto tokens = tokenize(value.parts[0].text);
  if (!tokens) return false;
  const auto inner = parse(*tokens);
  if (!inner || inner->size() != 1 || (*inner)[0].kind != ShellNode::Kind::Command) return false;
  const auto& c = (*inner)[0].command;
  if (!c.assignments.empty() || !c.redirects.empty() || c.words.empty()) return false;
  Exec e{"mktemp", {}, false};
  for (const auto& w : c.words) {
    const auto text = w.literal_text();
    if (!text) return false;
    e.args.push_back(*text);
  }
  return e.args[0] == "mktemp" && known_safe_form(e) && cannot_fail_by_its_words(e.args);
}

}  // namespace

// NAME=$(mktemp …) among the line's leading assignments, and nothing else in the line giving NAME a value: each
// use of $NAME is that new name in the command's TMPDIR. Where the line sets TMPDIR or IFS, or names the place
// the names are judged at, none is taken.
void PosixAnalyzer::note_private_temps(const std::vector<ShellNode>& nodes) {
  // Only a line that begins by assigning a substitution's output.
  if (!expands_in_line_ || nodes.empty() || !nodes[0].command.words.empty() ||
      std::none_of(nodes[0].command.assignments.begin(), nodes[0].command.assignments.end(),
                   [](const Assignment& a) { return a.value.has_substitution(); }))
    return;
  mktemp_in_line_ = line_.find("mktemp") != std::string_view::npos;
  if (!mktemp_in_line_ || line_.find(kPrivateTemp.substr(5)) != std::string_view::npos ||
      set_in_line(line_, "TMPDIR") || set_in_line(line_, "IFS"))
    return;
  for (const auto& node : nodes) {
    const auto& c = node.command;
    if (node.kind != ShellNode::Kind::Command || node.background || c.pipeline_stage || !c.words.empty() ||
        c.assignments.empty())
      break;
    for (const auto& a : c.assignments) {
      const std::string& name = a.name;
      if (!private_temp_value(a.value) || times_set(nodes, name, 0) != 1) continue;
      // ${NAME=…} and ${NAME:=…} give it a value where it is used.
      const std::string braced = "${" + name;
      bool defaulted = false;
      for (std::size_t at = line_.find(braced); at != std::string_view::npos; at = line_.find(braced, at + 1)) {
        const std::size_t end = at + braced.size();
        defaulted = defaulted || (end < line_.size() && (line_[end] == '=' || line_[end] == ':'));
      }
      if (defaulted) continue;
      Word value;
      value.push_text(std::string(kPrivateTemp) + "/tmp." + name);
      listed_vars_.push_back(name);
      listed_words_.push_back({std::move(value)});
    }
  }
}

// What a command of the line does below its own TMPDIR is no one else's.
void PosixAnalyzer::settle_private_temps() {
  if (!mktemp_in_line_) return;
  const std::string below = std::string(kPrivateTemp) + "/";
  std::erase_if(out_, [&](const Operation& op) {
    const auto* p = std::get_if<PathAccess>(&op);
    return p && p->target.resolved && p->target.resolved->starts_with(below);
  });
}

}  // namespace vantro::policy_core
