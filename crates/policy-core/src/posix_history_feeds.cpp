// A consumer xargs hands the names a listing of history prints: git reads them from trees no file of the line
// holds, so they are read here and put as the consumer's operands, to be judged as the same names written out.
#include <algorithm>

#include "git_history_names.hpp"
#include "git_index_names.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {

bool xargs_feeds_names(std::span<const Word> words, bool lines);

// git diff with one revision or none compares it with the index or the files; two, or a range, compare trees.
static bool against_the_index(std::span<const std::string> words) {
  if (words[0] != "diff") return false;
  std::size_t revisions = 0;
  for (std::size_t k = 1; k < words.size() && words[k] != "--"; ++k)
    if (!words[k].starts_with('-') && (++revisions > 1 || words[k].find("..") != std::string::npos)) return false;
  return true;
}

// Names put in a consumer's words; past them the consumer is judged as taking names no one knows.
constexpr std::size_t kMaxHistoryFedNames = 4000;

bool PosixAnalyzer::with_history_names(const CommandHead& head, std::span<const Word> words, std::vector<Word>& fed) {
  if (!head.stdin_supplied || !stdin_names_tracked_ || stdin_index_names_ || !stdin_lister_.command ||
      !stdin_lister_.cwd)
    return false;
  const auto& first = stdin_lister_.command->words;
  if (first.empty() || first[0].parts.size() != 1 || std::string_view(first[0].parts[0].text) != "git" ||
      !xargs_feeds_names(words.first(head.index), true))
    return false;
  std::vector<std::string> lister;
  for (const auto& w : stdin_lister_.command->words)
    if (const auto lit = w.literal_text()) lister.push_back(*lit);
    else return false;
  std::span<const std::string> rest(lister);
  if (rest.size() < 2 || rest[0] != "git") return false;
  rest = rest.subspan(1);
  if (rest[0] == "--no-pager" || rest[0] == "-P") rest = rest.subspan(1);
  if (rest.empty() || (rest[0] != "diff" && rest[0] != "show")) return false;
  const std::string& cwd = *stdin_lister_.cwd;
  if (repository_written_earlier(cwd)) return false;
  // What the index and the files add to a diff against them are names of the index, or of HEAD's tree that the
  // index no longer holds; a filter between the two only drops some, so judging all of them judges what reaches
  // the consumer.
  const IndexNames index = index_names(cwd, true);
  std::vector<std::string> names;
  if (!index.plain || index.links || !history_names_plain(cwd, rest, &names)) return false;
  // --relative prints the names below a subfolder without its part of the path: other names than those kept.
  if (!index.top.empty() && index.top != cwd &&
      std::find(rest.begin(), std::find(rest.begin(), rest.end(), "--"), "--relative") != rest.end())
    return false;
  index_read_ = true;
  if (against_the_index(rest)) {
    if (!head_names_plain(cwd, names)) return false;
    names.insert(names.end(), index.names.begin(), index.names.end());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > kMaxHistoryFedNames) return false;
  // `words` may lie in `fed`: they are copied first.
  std::vector<Word> put(words.begin(), words.end());
  for (const auto& name : names) put.emplace_back().push_text(name);
  fed = std::move(put);
  return true;
}

}  // namespace vantro::policy_core
