// Opening delimited files, the header names, the column lookup and the typed row of the table.
#include <algorithm>
#include <map>
#include <set>

#include "vantro/common/paths.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/data_analysis/csv_reader.hpp"
#include "vantro/data_analysis/table.hpp"

namespace vantro::data_analysis {
namespace {

// Fields of a delimited file, typed as they are handed over.
class DelimitedSource final : public RowSource {
 public:
  explicit DelimitedSource(CsvReader reader) : reader_(std::move(reader)) {}

  std::expected<bool, std::string> next(Row& row) override {
    auto more = reader_.next(fields_);
    if (!more || !*more) return more;
    const std::size_t n = fields_.size();
    if (row.size() < n) row.resize(n);
    for (std::size_t i = 0; i < n; ++i) assign_cell_from_text(row[i], fields_[i]);
    for (std::size_t i = n; i < row.size(); ++i) row[i].set_empty();
    return true;
  }

 private:
  CsvReader reader_;
  std::vector<std::string_view> fields_;
};

std::string column_limit_message(std::uint64_t count) {
  return "dataset has " + std::to_string(count) + " columns; the per-call limit is " + std::to_string(kMaxColumns);
}

}  // namespace

std::expected<bool, std::string> Dataset::next_row(Row& row) {
  auto more = source->next(row);
  if (!more) return std::unexpected("cannot read row: " + more.error());
  if (*more) row.resize(columns.size());
  return more;
}

std::string lowercase_extension(const std::filesystem::path& path) {
  return common::lowercase_extension(path).value_or("");
}

std::expected<std::vector<std::string>, std::string> normalize_headers(const std::vector<std::string>& raw) {
  if (raw.size() > kMaxColumns) return std::unexpected(column_limit_message(raw.size()));
  std::vector<std::string> names;
  names.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string_view t = common::trim_unicode_white_space(raw[i]);
    names.push_back(t.empty() ? "column_" + std::to_string(i + 1) : std::string(t));
  }
  // Every name must stay reachable by lookup: a made name that collides with a header (a, a, a_2) takes the
  // next free suffix instead.
  std::map<std::string, std::size_t> seen;
  for (const std::string& n : names) seen.emplace(n, 0);
  std::map<std::string, std::size_t> count;
  std::vector<std::string> out;
  out.reserve(names.size());
  std::set<std::string> taken;
  for (std::string& n : names) {
    std::size_t& k = count[n];
    ++k;
    if (k == 1 && taken.insert(n).second) {
      out.push_back(std::move(n));
      continue;
    }
    auto [made, suffix] = first_free_suffix(
        n, std::max<std::size_t>(k, 2), [&](const std::string& s) { return !taken.contains(s) && !seen.contains(s); });
    k = suffix;
    taken.insert(made);
    out.push_back(std::move(made));
  }
  return out;
}

std::pair<std::string, std::size_t> first_free_suffix(std::string_view name, std::size_t from,
                                                      const std::function<bool(const std::string&)>& is_free) {
  for (std::size_t k = from;; ++k) {
    std::string made = std::string(name) + "_" + std::to_string(k);
    if (is_free(made)) return {std::move(made), k};
  }
}

std::expected<std::size_t, std::string> find_column(const std::vector<std::string>& columns, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  std::string names;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) names += ", ";
    names += columns[i];
  }
  return std::unexpected("column " + std::string(name) + " not found; available columns: " + names);
}

std::expected<Dataset, std::string> open_delimited(const std::filesystem::path& path, char delimiter,
                                                   std::string format, std::uint64_t header_row) {
  auto reader = CsvReader::open(path, delimiter);
  if (!reader) return std::unexpected(std::move(reader.error()));
  std::vector<std::string_view> fields;
  reader->keep_fields(1);  // the records above the header are only counted
  for (std::uint64_t i = 1; i < header_row; ++i) {
    auto more = reader->next(fields);
    if (!more) return std::unexpected("cannot read header row: " + more.error());
    if (!*more) return std::unexpected("header_row " + std::to_string(header_row) + " is past the end of the file");
  }
  // A header past the column limit is refused by its count alone; its fields are never kept.
  reader->keep_fields(kMaxColumns);
  auto more = reader->next(fields);
  if (!more) return std::unexpected("cannot read header row: " + more.error());
  if (!*more) return std::unexpected(std::string("data file is empty"));
  if (reader->field_count() > kMaxColumns) return std::unexpected(column_limit_message(reader->field_count()));
  std::vector<std::string> raw(fields.begin(), fields.end());
  auto names = normalize_headers(raw);
  if (!names) return std::unexpected(std::move(names.error()));
  // Fields beyond the header's width are dropped by every row: they are never built.
  reader->keep_fields(names->size());
  Dataset dataset;
  dataset.columns = std::move(*names);
  dataset.format = std::move(format);
  dataset.streamed = true;
  dataset.source = std::make_unique<DelimitedSource>(std::move(*reader));
  return dataset;
}

}  // namespace vantro::data_analysis
