// Gitignore lines to anchored RE2 sets; the highest matching index decides, as the last line does in Git.
#include "vantro/code_grep/ignore.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "vantro/code_grep/glob.hpp"

namespace vantro::code_grep {

// Lines go into sets of kChunk patterns: one set of thousands of lines can exceed RE2's memory budget,
// and a set that fails to compile or to match falls back to one regex per line rather than dropping them.
struct IgnoreRules::Chunk {
  std::size_t first = 0;
  std::vector<std::string> regexes;
  std::unique_ptr<re2::RE2::Set> set;
  mutable std::vector<std::unique_ptr<re2::RE2>> singles;
};

struct IgnoreRules::Compiled {
  std::vector<Chunk> chunks;
  // Guards the fall-back regexes, built on first need by whichever thread judges.
  std::mutex singles_mutex;
};

namespace {

constexpr std::size_t kChunk = 128;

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

IgnoreRules::IgnoreRules() : compiled_(std::make_unique<Compiled>()) {}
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
    auto& chunks = rules.compiled_->chunks;
    if (chunks.empty() || chunks.back().regexes.size() == kChunk) {
      if (!chunks.empty() && !chunks.back().set->Compile()) chunks.back().set.reset();
      chunks.emplace_back().first = rules.patterns_.size();
      chunks.back().set = std::make_unique<re2::RE2::Set>(set_options(), re2::RE2::ANCHOR_BOTH);
    }
    if (chunks.back().set->Add(full, nullptr) < 0) continue;
    chunks.back().regexes.push_back(std::move(full));
    rules.patterns_.push_back({negated, dir_only});
  }
  auto& chunks = rules.compiled_->chunks;
  if (!chunks.empty() && chunks.back().regexes.empty()) chunks.pop_back();
  if (!chunks.empty() && chunks.back().set && !chunks.back().set->Compile()) chunks.back().set.reset();
  return rules;
}

// The index of the last line of `chunk` that matches, or -1.
int IgnoreRules::last_match(const Chunk& chunk, std::string_view relative, bool is_dir) const {
  auto usable = [&](std::size_t index) { return is_dir || !patterns_[index].dir_only; };
  re2::StringPiece text(relative.data(), relative.size());
  if (chunk.set) {
    thread_local std::vector<int> hits;
    hits.clear();
    re2::RE2::Set::ErrorInfo info{};
    bool matched = chunk.set->Match(text, &hits, &info);
    if (matched || info.kind == re2::RE2::Set::kNoError) {
      int best = -1;
      for (int hit : hits) {
        auto index = chunk.first + static_cast<std::size_t>(hit);
        if (usable(index)) best = std::max(best, static_cast<int>(index));
      }
      return best;
    }
  }
  std::lock_guard lock(compiled_->singles_mutex);
  if (chunk.singles.empty()) {
    for (const auto& regex : chunk.regexes) chunk.singles.push_back(std::make_unique<re2::RE2>(regex, set_options()));
  }
  for (std::size_t k = chunk.singles.size(); k-- > 0;) {
    if (usable(chunk.first + k) && re2::RE2::FullMatch(text, *chunk.singles[k]))
      return static_cast<int>(chunk.first + k);
  }
  return -1;
}

IgnoreVerdict IgnoreRules::judge(std::string_view relative, bool is_dir) const {
  const auto& chunks = compiled_->chunks;
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
    int best = last_match(*it, relative, is_dir);
    if (best < 0) continue;
    return patterns_[static_cast<std::size_t>(best)].negated ? IgnoreVerdict::whitelist : IgnoreVerdict::ignore;
  }
  return IgnoreVerdict::none;
}

}  // namespace vantro::code_grep
