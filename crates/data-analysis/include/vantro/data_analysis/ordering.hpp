#pragma once
// The one order of rows: sort keys resolved against a header, a stable row sort, and the top-k buffer.

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vantro/data_analysis/cell.hpp"
#include "vantro/tool_api/args/compute.hpp"
#include "vantro/tool_api/bounded_sort.hpp"

namespace vantro::data_analysis {

using tool_api::SortKey;
using tool_api::compute::data_analyze::SortSpec;
using RowBuffer = tool_api::BoundedSort<Cell>;

// cell_order at each key's column in turn (reversed for a descending key); equal when all are.
std::weak_ordering row_order(const Row& a, const Row& b, const std::vector<SortKey>& keys);

// Stable: rows equal on every key keep their order. Finishes for any mix of cells, even where the
// order of numbers and number-like texts is not transitive.
void sort_rows(std::vector<Row>& rows, const std::vector<SortKey>& keys);

// The keys in request order, or find_column's message for the first name the header lacks.
[[nodiscard]] std::expected<std::vector<SortKey>, std::string> resolve_sort_keys(
    const std::vector<SortSpec>& specs, const std::vector<std::string>& header);

// A top-k buffer ordered by cell_order.
RowBuffer make_row_buffer(std::optional<std::uint64_t> limit, std::vector<SortKey> keys);

}  // namespace vantro::data_analysis
