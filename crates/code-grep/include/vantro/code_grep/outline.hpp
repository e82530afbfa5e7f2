#pragma once
// Symbol outlines of TypeScript, TSX/JavaScript and Python files (tree-sitter): the role of the text at a
// position (definition name, callee, comment, string, plain code) and the named symbols that enclose it.
// Best effort throughout: a file that cannot be parsed has no outline, and nothing is reported.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vantro::code_grep {

enum class SourceLanguage { typescript, tsx, python };

enum class MatchRole : std::uint8_t { def = 0, call = 1, comment = 2, string = 3, plain = 4, no_outline = 5 };

struct Symbol {
  // "fn", "class" or "method".
  std::string kind;
  std::string name;
  // The names of every enclosing symbol, outermost first, joined with ".".
  std::string qualified_name;
  friend bool operator==(const Symbol&, const Symbol&) = default;
};

// .ts .mts .cts: typescript; .tsx .js .jsx .mjs .cjs: tsx; .py .pyi: python (extension case ignored).
std::optional<SourceLanguage> language_for_path(const std::filesystem::path& path);

// One parsed file. Movable, not copyable; used by one thread at a time.
class Outline {
 public:
  Outline(Outline&&) noexcept;
  Outline& operator=(Outline&&) noexcept;
  ~Outline();

  struct Impl;
  explicit Outline(std::unique_ptr<Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Nothing for a file without a language, over 1,000,000 bytes, unreadable, with a line over 5000 bytes among
// its first ten, or that the parser refuses. Syntax errors still give an outline.
std::optional<Outline> build_outline(const std::filesystem::path& path);
// The same for the file held open by `fd`; `path` only names its language.
std::optional<Outline> build_outline(const std::filesystem::path& path, int fd);

// `row` is zero-based, `column` a byte offset in that row. Never no_outline.
MatchRole match_role(const Outline& outline, std::uint32_t row, std::uint32_t column);

// The innermost symbol around the position, its qualified name naming every enclosing one.
std::optional<Symbol> enclosing_symbol(const Outline& outline, std::uint32_t row, std::uint32_t column);

}  // namespace vantro::code_grep
