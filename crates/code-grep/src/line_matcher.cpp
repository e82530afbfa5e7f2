#include "line_matcher.hpp"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>

#include "folded_find.hpp"
#include "limits.hpp"
#include "window_finder.hpp"

namespace vantro::code_grep::detail {
namespace {

re2::RE2::Options options_for(bool case_sensitive) {
  re2::RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);
  options.set_max_mem(kMaxProgramBytes);
  return options;
}

bool is_plain_literal(std::string_view pattern) {
  if (pattern.empty()) return false;
  for (char c : pattern) {
    if (std::strchr("\\.+*?()|[]{}^$", c) != nullptr) return false;
  }
  return true;
}

// The literals of a pattern that is one or an alternation of them, none empty; nothing otherwise.
std::vector<std::string> plain_alternatives(std::string_view pattern, std::size_t most) {
  std::vector<std::string> out;
  while (true) {
    std::size_t bar = pattern.find('|');
    std::string_view part = pattern.substr(0, bar);
    if (!is_plain_literal(part) || out.size() == most) return {};
    out.emplace_back(part);
    if (bar == std::string_view::npos) return out;
    pattern.remove_prefix(bar + 1);
  }
}

re2::StringPiece piece(std::string_view text) { return {text.data(), text.size()}; }

// Shorter strings are found on too many lines to be worth looking for; with more of them the automaton's
// one pass is cheaper than probing for each.
constexpr int kMinAtomBytes = 3;
constexpr std::size_t kMaxAtoms = 8;
// A candidate costs a line's search by the automaton, some hundred times a probed position.
constexpr double kMaxWindowChance = 0.01;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The prefilter's strings, when every match must contain one of them. Its formula is a monotone and/or tree
// of the strings, so when it fails with no string present, any match holds at least one of them.
std::vector<std::string> required_atoms(std::string_view pattern, bool case_sensitive) {
  // Lower-casing text outside ASCII can give ASCII letters (the Kelvin sign gives k), which the folded
  // search would not see.
  if (!is_ascii(pattern)) return {};
  re2::FilteredRE2 filter(kMinAtomBytes);
  int id = 0;
  if (filter.Add(piece(pattern), options_for(case_sensitive), &id) != re2::RE2::NoError) return {};
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  std::vector<int> unfiltered;
  filter.AllPotentials({}, &unfiltered);
  if (!unfiltered.empty() || atoms.empty() || atoms.size() > kMaxAtoms) return {};
  for (const auto& atom : atoms) {
    if (atom.size() < static_cast<std::size_t>(kMinAtomBytes) || !is_ascii(atom)) return {};
  }
  return atoms;
}

// The Kelvin sign and the long s in UTF-8.
bool has_non_ascii_folds(std::string_view block) {
  return (std::memchr(block.data(), 0xE2, block.size()) != nullptr &&
          block.find("\xE2\x84\xAA") != std::string_view::npos) ||
         (std::memchr(block.data(), 0xC5, block.size()) != nullptr && block.find("\xC5\xBF") != std::string_view::npos);
}

}  // namespace

LineMatcher::LineMatcher(LineMatcher&&) noexcept = default;
LineMatcher& LineMatcher::operator=(LineMatcher&&) noexcept = default;
LineMatcher::~LineMatcher() = default;

std::expected<LineMatcher, std::string> LineMatcher::compile(std::string_view pattern, bool case_sensitive) {
  LineMatcher m;
  m.line_ = std::make_unique<re2::RE2>(piece(pattern), options_for(case_sensitive));
  if (!m.line_->ok()) return std::unexpected(m.line_->error());
  if (case_sensitive) m.literals_ = plain_alternatives(pattern, kMaxAtoms);
  if (!m.literals_.empty()) {
    m.literal_finder_ = std::make_unique<FoldedFinder>(m.literals_, false);
    return m;
  }
  auto atoms = required_atoms(pattern, case_sensitive);
  m.atoms_miss_folds_ = std::any_of(atoms.begin(), atoms.end(), [](const std::string& atom) {
    return atom.find_first_of("ks") != std::string::npos;
  });
  if (!atoms.empty()) {
    m.atoms_ = std::make_unique<FoldedFinder>(std::move(atoms));
  } else if (auto windows = required_windows(pattern, case_sensitive)) {
    auto finder = std::make_unique<WindowFinder>(*windows);
    if (finder->chance() < kMaxWindowChance) m.windows_ = std::move(finder);
  }
  if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos) return m;
  auto options = options_for(case_sensitive);
  options.set_never_nl(true);
  auto block = std::make_unique<re2::RE2>("(?m)" + std::string(pattern), options);
  if (block->ok()) m.block_ = std::move(block);
  return m;
}

std::size_t LineMatcher::find_candidate(std::string_view block) const {
  if (literal_finder_) return literal_finder_->find(block);
  if (atoms_ && !(atoms_miss_folds_ && has_non_ascii_folds(block))) return atoms_->find(block);
  if (windows_) return windows_->find(block);
  if (block_) {
    re2::StringPiece match;
    if (!block_->Match(piece(block), 0, block.size(), re2::RE2::UNANCHORED, &match, 1)) return std::string_view::npos;
    auto at = static_cast<std::size_t>(match.data() - block.data());
    // An empty match after the block's last line break ("^$", "$^") stands on no line: none follows it.
    if (at == block.size() && block.ends_with('\n')) return std::string_view::npos;
    return at;
  }
  // Line by line: the start of the first line that matches.
  for (std::size_t start = 0; start < block.size();) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    if (match_line(block.substr(start, end - start))) return start;
    start = end + 1;
  }
  return std::string_view::npos;
}

std::optional<std::size_t> LineMatcher::match_line(std::string_view line) const {
  if (!literals_.empty()) {
    std::size_t first = std::string_view::npos;
    for (const auto& literal : literals_) first = std::min(first, line.find(literal));
    if (first == std::string_view::npos) return std::nullopt;
    return first;
  }
  re2::StringPiece match;
  if (!line_->Match(piece(line), 0, line.size(), re2::RE2::UNANCHORED, &match, 1)) return std::nullopt;
  return static_cast<std::size_t>(match.data() - line.data());
}

}  // namespace vantro::code_grep::detail
