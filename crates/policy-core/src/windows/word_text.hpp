#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vantro::policy_core::windows {

// Words as a user would read them back, blank-separated; for notes and explanations.
template <class Word>
std::string join_word_display(std::span<const Word> words) {
  std::string out;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k) out += ' ';
    out += words[k].display_text();
  }
  return out;
}

// The last path component, with either separator.
inline std::string_view last_component(std::string_view text) {
  auto slash = text.find_last_of("\\/");
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace vantro::policy_core::windows
