// correlation: Pearson coefficients of every pair of selected columns with pairwise deletion, by
// Welford's running co-moments.
#include <cmath>

#include "operations.hpp"

namespace vantro::data_analysis {
namespace {

constexpr std::size_t kMaxCorrelated = 20;

struct CorrelationPair {
  std::size_t j = 0;
  std::size_t k = 0;
  double n = 0.0;
  double mean_x = 0.0;
  double mean_y = 0.0;
  double m2_x = 0.0;
  double m2_y = 0.0;
  double c_xy = 0.0;

  void add(double x, double y) {
    n += 1.0;
    const double dx = x - mean_x;
    const double dy = y - mean_y;
    mean_x += dx / n;
    mean_y += dy / n;
    m2_x += (x - mean_x) * dx;
    m2_y += dy * (y - mean_y);
    c_xy += (y - mean_y) * dx;
  }

  codec::JsonDocument cell() const {
    codec::JsonDocument value = nullptr;
    const double denom = m2_x * m2_y;
    if (n >= 2.0 && denom > 0.0) {
      const double r = c_xy / std::sqrt(denom);
      if (std::isfinite(r)) value = r;
    }
    return codec::JsonDocument::object({{"value", std::move(value)}, {"pairs", static_cast<std::uint64_t>(n)}});
  }
};

}  // namespace

AnalysisOutcome run_correlation(Dataset& dataset, const ScanContext& context, const std::vector<std::string>& columns) {
  auto chosen = select_columns(dataset.columns, columns, kMaxCorrelated);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const std::vector<std::size_t>& selected = *chosen;
  const std::size_t m = selected.size();
  if (m < 2) return std::unexpected(std::string("correlation requires at least two columns"));
  std::vector<CorrelationPair> pairs;
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t k = j; k < m; ++k) pairs.push_back({j, k});
  std::vector<std::optional<double>> values(m);
  auto counts = scan_rows(dataset, context, [&](const Row& row) -> std::expected<void, std::string> {
    for (std::size_t i = 0; i < m; ++i) values[i] = numeric_value(row[selected[i]]);
    for (CorrelationPair& p : pairs)
      if (values[p.j] && values[p.k]) p.add(*values[p.j], *values[p.k]);
    return {};
  });
  if (!counts) return std::unexpected(std::move(counts.error()));
  std::vector<std::vector<codec::JsonDocument>> matrix(m, std::vector<codec::JsonDocument>(m));
  for (const CorrelationPair& p : pairs) {
    matrix[p.j][p.k] = p.cell();
    matrix[p.k][p.j] = matrix[p.j][p.k];
  }
  codec::JsonDocument names = codec::JsonDocument::array();
  for (std::size_t i : selected) names.push_back(codec::JsonDocument(dataset.columns[i]));
  codec::JsonDocument rows = codec::JsonDocument::array();
  for (auto& line : matrix) {
    codec::JsonDocument r = codec::JsonDocument::array();
    for (auto& cell : line) r.push_back(std::move(cell));
    rows.push_back(std::move(r));
  }
  return AnalysisResult{
      std::nullopt, codec::JsonDocument::object(
                        {{"operation", "correlation"}, {"columns", std::move(names)}, {"matrix", std::move(rows)}})};
}

}  // namespace vantro::data_analysis
