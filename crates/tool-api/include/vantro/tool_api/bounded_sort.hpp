#pragma once
// Collects rows that must come out sorted, keeping at most the first `limit` without holding more
// than max(1024, 2 * limit) rows at a time, and never more than kMaxSortBytes of rows, limit or not.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantro/tool_api/limits.hpp"

namespace vantro::tool_api {

struct SortKey {
  std::uint64_t column = 0;
  bool ascending = true;
};

// `Cell` is a cell of the data tables; `compare` orders two cells. Every row must have a cell at every
// key's column. The result is the first `limit` rows of a stable sort of all pushed rows.
template <class Cell>
class BoundedSort {
 public:
  using Row = std::vector<Cell>;
  using Compare = std::function<std::weak_ordering(const Cell&, const Cell&)>;
  // The bytes a held row takes; by default its record and its cells' records.
  using Weigh = std::function<std::uint64_t(const Row&)>;

  BoundedSort(std::optional<std::uint64_t> limit, std::vector<SortKey> keys, Compare compare, Weigh weigh = {},
              std::uint64_t max_bytes = kMaxSortBytes)
      : limit_(limit),
        keys_(std::move(keys)),
        compare_(std::move(compare)),
        weigh_(weigh ? std::move(weigh) : Weigh(record_bytes)),
        max_bytes_(max_bytes) {}

  [[nodiscard]] std::expected<void, std::string> push(Row row) {
    bytes_ += weigh_(row);
    rows_.push_back(std::move(row));
    if (limit_) {
      if (bytes_ > max_bytes_) {
        compact(*limit_);
        // The kept rows must leave room to collect more, or every row would cost a sort.
        if (bytes_ > max_bytes_ / 2) return std::unexpected(wide_rows_message(*limit_));
      } else if (rows_.size() >= threshold()) {
        compact(*limit_);
      }
      return {};
    }
    if (rows_.size() > kMaxUnlimitedSortRows) {
      return std::unexpected("sorting more than " + std::to_string(kMaxUnlimitedSortRows) +
                             " rows needs them all in memory; add a limit of at most " +
                             std::to_string(kMaxUnlimitedSortRows) +
                             " to keep only the top rows, or drop sort to stream the whole table");
    }
    if (bytes_ > max_bytes_)
      return std::unexpected("the rows to sort need more than " + std::to_string(max_bytes_ >> 20) +
                             " MiB of memory; add a limit to keep only the top rows, keep fewer columns, or drop "
                             "sort to stream the whole table");
    return {};
  }

  std::vector<Row> finish() && {
    sort();
    if (limit_ && rows_.size() > *limit_) rows_.resize(static_cast<std::size_t>(*limit_));
    keys_.clear();
    return std::move(rows_);
  }

  std::size_t held() const { return rows_.size(); }
  std::uint64_t held_bytes() const { return bytes_; }

  static std::uint64_t record_bytes(const Row& row) {
    // Twice the row's record: the array of rows doubles as it grows.
    return 2 * sizeof(Row) + static_cast<std::uint64_t>(row.capacity()) * sizeof(Cell);
  }

 private:
  std::string wide_rows_message(std::uint64_t limit) const {
    const std::string mib = std::to_string((max_bytes_ / 2) >> 20);
    // Without keys the rows are the first ones (a chart's points): there is no sort to drop.
    if (keys_.empty())
      return "the first " + std::to_string(limit) + " rows need more than " + mib +
             " MiB of memory; lower the limit or keep fewer columns";
    return "the top " + std::to_string(limit) + " rows of this sort need more than " + mib +
           " MiB of memory; lower the limit, keep fewer columns, or drop sort to stream the whole table";
  }

  std::uint64_t threshold() const {
    const std::uint64_t l = *limit_;
    const std::uint64_t twice =
        l > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : 2 * l;
    return std::max<std::uint64_t>(twice, 1024);
  }

  void compact(std::uint64_t keep) {
    sort();
    if (rows_.size() > keep) rows_.resize(static_cast<std::size_t>(keep));
    bytes_ = 0;
    for (const Row& row : rows_) bytes_ += weigh_(row);
  }

  void sort() {
    if (keys_.empty()) return;
    std::stable_sort(rows_.begin(), rows_.end(), [this](const Row& a, const Row& b) {
      for (const SortKey& key : keys_) {
        std::weak_ordering order = compare_(a[key.column], b[key.column]);
        if (order == 0) continue;
        return key.ascending ? order < 0 : order > 0;
      }
      return false;
    });
  }

  std::optional<std::uint64_t> limit_;
  std::vector<SortKey> keys_;
  Compare compare_;
  Weigh weigh_;
  std::uint64_t max_bytes_;
  std::uint64_t bytes_ = 0;
  std::vector<Row> rows_;
};

}  // namespace vantro::tool_api
