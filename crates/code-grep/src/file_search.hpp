#pragma once
// The line searcher of one file: streams the file in blocks of whole lines and collects the matching lines
// with their context, up to a quota.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "line_matcher.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/code_grep/search.hpp"

namespace vantro::code_grep::detail {

struct FileSearch {
  const LineMatcher& matcher;
  std::size_t context_lines;
  std::size_t quota;
  const std::atomic<bool>* cancel;
};

// Appends the file's matches to `out` as hits without symbols. Returns false when the file could not be
// opened or read (matches found before the failure stay). `buffer` is scratch space kept between files, so
// a tree of small files costs no allocation per file.
bool search_file(const FileSearch& search, const std::string& path, int fd, std::vector<SearchHit>& out,
                 std::string& buffer);

// A file of the search for reading: `relative` below the held root `root_fd` with no link followed ("" the
// root itself, opened again), or `path` when no root is held. Non-blocking: a file swapped for a pipe
// after the walk listed it must not stall the search.
common::UniqueFd open_search_file(int root_fd, const std::string& path, std::string_view relative);

// The line as the report shows it: invalid UTF-8 replaced, trailing "\r" and "\n" removed.
std::string line_text(std::string_view line);

// UTF-16 (little or big endian, without its byte-order mark) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian);

}  // namespace vantro::code_grep::detail
