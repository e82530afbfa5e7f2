// Row order, the stable sort and sort key resolution.
#include "vantro/data_analysis/ordering.hpp"

#include <algorithm>

#include "memory_budget.hpp"
#include "vantro/data_analysis/table.hpp"

namespace vantro::data_analysis {

std::weak_ordering row_order(const Row& a, const Row& b, const std::vector<SortKey>& keys) {
  for (const SortKey& key : keys) {
    const std::weak_ordering c = cell_order(a[key.column], b[key.column]);
    if (c == 0) continue;
    return key.ascending ? c : 0 <=> c;
  }
  return std::weak_ordering::equivalent;
}

void sort_rows(std::vector<Row>& rows, const std::vector<SortKey>& keys) {
  if (keys.empty()) return;
  // libstdc++'s merge sort only ever compares two elements it holds, so a comparison that is not
  // transitive misorders rows but never leaves the range.
  std::stable_sort(rows.begin(), rows.end(), [&keys](const Row& a, const Row& b) { return row_order(a, b, keys) < 0; });
}

std::expected<std::vector<SortKey>, std::string> resolve_sort_keys(const std::vector<SortSpec>& specs,
                                                                   const std::vector<std::string>& header) {
  std::vector<SortKey> keys;
  for (const SortSpec& spec : specs) {
    auto index = find_column(header, spec.column);
    if (!index) return std::unexpected(std::move(index.error()));
    keys.push_back({static_cast<std::uint64_t>(*index), spec.ascending});
  }
  return keys;
}

RowBuffer make_row_buffer(std::optional<std::uint64_t> limit, std::vector<SortKey> keys) {
  auto weigh = [](const Row& row) {
    std::uint64_t bytes = RowBuffer::record_bytes(row);
    for (const Cell& cell : row) bytes += text_heap_bytes(cell.text);
    return bytes;
  };
  return RowBuffer(
      limit, std::move(keys), [](const Cell& a, const Cell& b) { return cell_order(a, b); }, weigh);
}

}  // namespace vantro::data_analysis
