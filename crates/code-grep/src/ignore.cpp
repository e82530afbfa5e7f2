// Gitignore lines to one anchored RE2 set; the highest matching index decides, as the last line does in Git.
#include "vantro/code_grep/ignore.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <string>

#include "vantro/code_grep/glob.hpp"

namespace vantro::code_grep {

struct IgnoreRules::Compiled {
  re2::RE2::Set set;
  mutable std::vector<int> hits;
  explicit Compiled(const re2::RE2::Options& options) : set(options, re2::RE2::ANCHOR_BOTH) {}
};

namespace {

re2::RE2::Options set_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_dot_nl(true);
  return options;
}

// Trailing blanks go unless escaped with a backslash.
std::string_view trim_trailing_blanks(std::string_view line) {
  while (!line.empty() && line.back() == ' ') {
    if (line.size() >= 2 && line[line.size() - 2] == '\\') break;
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

IgnoreRules::IgnoreRules() : compiled_(std::make_unique<Compiled>(set_options())) {}
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;
IgnoreRules::~IgnoreRules() = default;

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_trailing_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    bool negated = false;
    if (line.front() == '!') {
      negated = true;
      line.remove_prefix(1);
    } else if (line.starts_with("\\!") || line.starts_with("\\#")) {
      line.remove_prefix(1);
    }
    bool dir_only = false;
    if (!line.empty() && line.back() == '/') {
      dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    // A slash anywhere but at the end anchors the pattern to the ignore file's folder.
    bool anchored = line.find('/') != std::string_view::npos;
    if (line.front() == '/') line.remove_prefix(1);
    auto regex = glob_to_regex(line, GlobDialect::gitignore);
    if (!regex) continue;
    std::string full = anchored || line.starts_with("**/") ? *regex : "(?:.*/)?" + *regex;
    if (rules.compiled_->set.Add(full, nullptr) < 0) continue;
    rules.patterns_.push_back({negated, dir_only});
  }
  if (!rules.patterns_.empty() && !rules.compiled_->set.Compile()) rules.patterns_.clear();
  return rules;
}

IgnoreVerdict IgnoreRules::judge(std::string_view relative, bool is_dir) const {
  if (patterns_.empty()) return IgnoreVerdict::none;
  auto& hits = compiled_->hits;
  hits.clear();
  if (!compiled_->set.Match(re2::StringPiece(relative.data(), relative.size()), &hits)) return IgnoreVerdict::none;
  int best = -1;
  for (int index : hits) {
    if (patterns_[static_cast<std::size_t>(index)].dir_only && !is_dir) continue;
    best = std::max(best, index);
  }
  if (best < 0) return IgnoreVerdict::none;
  return patterns_[static_cast<std::size_t>(best)].negated ? IgnoreVerdict::whitelist : IgnoreVerdict::ignore;
}

}  // namespace vantro::code_grep
