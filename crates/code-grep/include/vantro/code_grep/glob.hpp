#pragma once
// Glob patterns compiled to RE2 expressions, so that no pattern a model or an ignore file supplies can make
// matching backtrack. Two dialects share one translator:
// - the path glob of the glob tool: "\" is a path separator, "**" must be a whole component;
// - gitignore lines (ignore files and the search's include filter): "\" escapes the next character and a
//   "**" inside a component counts as "*".
// In both, "*" and "?" stay within one component, "**" as a component spans any number of them (none
// included), "[...]" is a class ("!" or "^" negates it, never matching "/"), and "{a,b}" holds
// alternatives that do not nest.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace re2 {
class RE2;
}

namespace vantro::code_grep {

enum class GlobDialect { path, gitignore };

// The RE2 text (without anchors) of a glob, or the fault description ("unclosed character class; missing
// ']'", ...). The text matches a relative path whose components are joined by "/".
[[nodiscard]] std::expected<std::string, std::string> glob_to_regex(std::string_view glob, GlobDialect dialect);

// A compiled glob that matches whole relative paths.
class GlobMatcher {
 public:
  // Faults read "error parsing glob '<glob>': <description>"; an expression too large for RE2 gives RE2's own
  // message.
  [[nodiscard]] static std::expected<GlobMatcher, std::string> compile(std::string_view glob, GlobDialect dialect,
                                                                       bool case_sensitive);
  GlobMatcher(GlobMatcher&&) noexcept;
  GlobMatcher& operator=(GlobMatcher&&) noexcept;
  ~GlobMatcher();

  bool matches(std::string_view relative_path) const;

 private:
  // Globs that match everything or a plain ending are matched without RE2: no automaton, and no cache lock
  // shared by the threads that match.
  enum class Shape { regex, everything, ending, top_ending };
  GlobMatcher(std::unique_ptr<re2::RE2> re, Shape shape, std::string ending);
  static std::optional<std::pair<Shape, std::string>> plain_shape(std::string_view glob, bool case_sensitive);
  std::unique_ptr<re2::RE2> re_;
  Shape shape_ = Shape::regex;
  std::string ending_;
};

}  // namespace vantro::code_grep
