#pragma once
// The rules of one ignore file (.gitignore, .ignore, info/exclude, the global excludes file) with Git's
// pattern syntax, compiled into one RE2 set so that an entry is judged in a single pass whatever the number
// of lines.

#include <memory>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vantro::code_grep {

enum class IgnoreVerdict { none, ignore, whitelist };

class IgnoreRules {
 public:
  // Reads the text of an ignore file. Lines that do not compile are skipped, as Git skips them.
  static IgnoreRules parse(std::string_view text);
  IgnoreRules(IgnoreRules&&) noexcept;
  IgnoreRules& operator=(IgnoreRules&&) noexcept;
  ~IgnoreRules();

  bool empty() const { return patterns_.empty(); }
  // The verdict of the last line that matches `relative` (the path below the ignore file's folder, "/"
  // between components); lines ending in "/" only match directories. Safe to call from several threads.
  IgnoreVerdict judge(std::string_view relative, bool is_dir) const;

 private:
  IgnoreRules();
  struct Pattern {
    bool negated;
    bool dir_only;
  };
  struct Chunk;
  struct Compiled;
  int last_match(const Chunk& chunk, std::string_view relative, bool is_dir) const;
  std::vector<Pattern> patterns_;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace vantro::code_grep
