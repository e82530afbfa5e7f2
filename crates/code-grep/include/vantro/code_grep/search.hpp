#pragma once
// The code search: the lines of a tree (or of one file) that match a regular expression, with context lines,
// up to a limit, each labelled with the role of the match and the symbol that encloses it.
//
// The walk is walk_tree's with the options below; files are streamed through a line searcher (a UTF-8
// byte-order mark dropped, a UTF-16 one transcoded, reading stopped at the first NUL byte, lines longer
// than 64 MiB making the file unreadable). Patterns are RE2 (linear time), matched against each line
// without its "\n".

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/code_grep/outline.hpp"

namespace vantro::code_grep {

struct SearchOptions {
  std::vector<std::string> skip_dir_names;
  std::vector<std::string> skip_file_names;
  std::optional<std::string> include;
  std::size_t limit = 100;
  std::size_t context_lines = 0;
  std::shared_ptr<const std::atomic<bool>> cancel;
  bool case_sensitive = true;
  bool include_ignored = false;
  bool include_hidden = false;
  bool with_symbols = false;
  bool files_only = false;
  // The root already held open (a folder or a file), searched instead of whatever `root` names by now;
  // `root` then only spells the hits' paths, and every file is opened beneath it without following a
  // link. -1: the root is opened by its path.
  int root_fd = -1;
};

struct ContextLine {
  std::uint64_t line_number = 0;
  std::string text;
  friend bool operator==(const ContextLine&, const ContextLine&) = default;
};

struct SearchHit {
  std::string path;
  // The line, invalid UTF-8 replaced by U+FFFD, trailing "\r" and "\n" removed.
  std::string text;
  std::vector<ContextLine> before;
  std::vector<ContextLine> after;
  std::uint64_t line_number = 0;
  // Byte offset of the first match in the line.
  std::uint64_t column = 0;
  std::optional<Symbol> symbol;
  MatchRole role = MatchRole::no_outline;
};

struct SearchOutcome {
  std::vector<SearchHit> hits;
  std::size_t unreadable_files = 0;
  bool truncated = false;
};

class SearchError {
 public:
  struct InvalidRegex {
    std::string message;
  };
  struct Walk {
    std::string message;
  };
  struct Cancelled {};
  using Variant = std::variant<InvalidRegex, Walk, Cancelled>;

  SearchError(Variant value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  const Variant& value() const { return value_; }
  // "invalid regex: <m>", "walk failed: <m>" or "search cancelled".
  std::string message() const;

 private:
  Variant value_;
};

// Blocking: the calling thread walks while a pool of threads searches the files, and the outcome is the one
// of searching the files one after another in walk order. Sensitive files (keys, .env files, credentials) below
// `root` are never read, and sensitive folders (.ssh, .aws, .gnupg, ...) never entered; `root` itself is
// searched whatever its name.
[[nodiscard]] std::expected<SearchOutcome, SearchError> search(const std::filesystem::path& root,
                                                               std::string_view pattern, const SearchOptions& options);

}  // namespace vantro::code_grep
