#pragma once
// Whether a word is one of a fixed table's words (an array of string views, or any range of strings).
#include <algorithm>
#include <iterator>
#include <string_view>

namespace vantro::common {

template <class Table>
bool in_table(const Table& table, std::string_view word) {
  return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

}  // namespace vantro::common
