#include "line_matcher.hpp"

#include <re2/re2.h>

#include <cstring>

#include "limits.hpp"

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

re2::StringPiece piece(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

LineMatcher::LineMatcher(LineMatcher&&) noexcept = default;
LineMatcher& LineMatcher::operator=(LineMatcher&&) noexcept = default;
LineMatcher::~LineMatcher() = default;

std::expected<LineMatcher, std::string> LineMatcher::compile(std::string_view pattern, bool case_sensitive) {
  LineMatcher m;
  m.line_ = std::make_unique<re2::RE2>(piece(pattern), options_for(case_sensitive));
  if (!m.line_->ok()) return std::unexpected(m.line_->error());
  if (case_sensitive && is_plain_literal(pattern)) {
    m.literal_ = std::string(pattern);
    return m;
  }
  if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos) return m;
  auto options = options_for(case_sensitive);
  options.set_never_nl(true);
  auto block = std::make_unique<re2::RE2>("(?m)" + std::string(pattern), options);
  if (block->ok()) m.block_ = std::move(block);
  return m;
}

std::size_t LineMatcher::find_candidate(std::string_view block) const {
  if (literal_) {
    const void* hit = ::memmem(block.data(), block.size(), literal_->data(), literal_->size());
    return hit == nullptr ? std::string_view::npos : static_cast<const char*>(hit) - block.data();
  }
  if (block_) {
    re2::StringPiece match;
    if (!block_->Match(piece(block), 0, block.size(), re2::RE2::UNANCHORED, &match, 1)) return std::string_view::npos;
    return static_cast<std::size_t>(match.data() - block.data());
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
  if (literal_) {
    std::size_t at = line.find(*literal_);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
  }
  re2::StringPiece match;
  if (!line_->Match(piece(line), 0, line.size(), re2::RE2::UNANCHORED, &match, 1)) return std::nullopt;
  return static_cast<std::size_t>(match.data() - line.data());
}

}  // namespace vantro::code_grep::detail
