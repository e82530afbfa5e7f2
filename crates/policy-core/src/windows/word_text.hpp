#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Shells and interpreters that the Windows analysers do not follow: a shell given any argument, and an
// interpreter given inline code (or a dynamic argument), run what cannot be judged here.
inline bool runs_foreign_code(std::string_view base, const std::vector<std::optional<std::string>>& args) {
  constexpr std::string_view kShells[] = {"bash", "sh", "zsh", "dash", "fish", "ksh", "wsl", "busybox", "mshta",
                                          "wscript", "cscript", "rundll32", "regsvr32", "conhost", "forfiles"};
  constexpr std::string_view kInterpreters[] = {"python", "python3", "py", "pythonw", "node", "perl", "ruby",
                                                "php", "deno", "bun", "lua", "rscript", "java"};
  for (auto s : kShells)
    if (s == base) return true;
  for (auto i : kInterpreters) {
    if (i != base) continue;
    for (const auto& a : args) {
      if (!a) return true;
      if (*a == "-c" || *a == "-e" || *a == "-p" || *a == "-r" || *a == "-m" || *a == "-E" || *a == "--eval" ||
          *a == "--print" || *a == "-jar")
        return true;
    }
    return args.empty();
  }
  return false;
}

}  // namespace vantro::policy_core::windows
