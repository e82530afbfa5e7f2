// Arrays the line fills with literal words: `files=(src/a.go src/b.go); for f in "${files[@]}"; do …; done`.
#include <algorithm>
#include <string>
#include <vector>

#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {
namespace {

// Every array the nodes give `name`, NAME=(…) or NAME+=(…), in order; false when one holds a word the shell expands.
bool collect_array_words(const std::vector<ShellNode>& nodes, const std::string& name, std::vector<Word>& words,
                         std::size_t& given) {
  for (const auto& node : nodes) {
    if (!collect_array_words(node.children, name, words, given)) return false;
    const auto& c = node.command;
    if (node.kind != ShellNode::Kind::Command || c.assignments.empty()) continue;
    for (std::size_t k = 0; k < c.assignments.size(); ++k) {
      const std::string& written = c.assignments[k].name;
      if (assignment_base_name(written) != name) continue;
      // Not an array's words, an element's own subscript, or the array set anew: "${a[0]}" would no longer be its
      // first word.
      if (k > 0 || (written != name + "+" && (written != name || given > 0)) || !c.assignments[k].value.parts.empty())
        return false;
      ++given;
      for (const auto& e : node.words) {
        if (!e.literal_text() || e.has_pattern) return false;
        words.push_back(e);
      }
    }
  }
  return true;
}

}  // namespace

// An array set first among the line's leading assignments and then only appended to: "${a[@]}" is some of its
// words, in order ("$a" and "${a[N]}" the first ones, which appends leave as they are), and "${#a[@]}" their count
// while nothing appends. An element that is a substitution's output keeps the array unknown.
void PosixAnalyzer::note_line_arrays(const std::vector<ShellNode>& nodes) {
  if (!expands_in_line_) return;
  for (const auto& node : nodes) {
    const auto& c = node.command;
    if (node.kind != ShellNode::Kind::Command || node.background || c.pipeline_stage || !c.words.empty() ||
        c.assignments.empty())
      break;
    const std::string& name = c.assignments[0].name;
    const std::vector<Word>& first = node.words;
    std::vector<Word> words;
    std::size_t given = 0;
    if (!first.empty() && !name.ends_with('+') && name.find('[') == std::string::npos &&
        collect_array_words(nodes, name, words, given) && times_set(nodes, name) == given) {
      listed_vars_.push_back(name + "[@]");
      listed_words_.push_back(words);
      array_names_.push_back(name + "[@]");
      for (std::size_t k = 0; k < first.size(); ++k) {
        listed_vars_.push_back(name + "[" + std::to_string(k) + "]");
        listed_words_.push_back({first[k]});
      }
      listed_vars_.push_back(name);
      listed_words_.push_back({first[0]});
      if (given == 1) {
        Word count;
        count.push_text(std::to_string(first.size()));
        listed_vars_.push_back("#" + name + "[@]");
        listed_words_.push_back({std::move(count)});
      }
    }
  }
}

std::optional<std::vector<Word>> PosixAnalyzer::array_elements(std::span<const Word> list) const {
  auto array_of = [&](const Word& w) -> const std::vector<Word>* {
    if (w.parts.size() != 1 || w.parts[0].kind != WordPart::Kind::Param ||
        std::find(array_names_.begin(), array_names_.end(), w.parts[0].text) == array_names_.end())
      return nullptr;
    const auto at = std::find(listed_vars_.begin(), listed_vars_.end(), w.parts[0].text);
    return &listed_words_[static_cast<std::size_t>(at - listed_vars_.begin())];
  };
  if (array_names_.empty() || std::none_of(list.begin(), list.end(), array_of)) return std::nullopt;
  std::vector<Word> out;
  for (const auto& w : list) {
    const auto* elements = array_of(w);
    if (!elements) out.push_back(w);
    else out.insert(out.end(), elements->begin(), elements->end());
  }
  return out;
}

}  // namespace vantro::policy_core
