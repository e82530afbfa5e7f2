// Choosing a workbook reader, and the helpers the readers share.
#include "workbook.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "xml_stream.hpp"

namespace vantro::data_analysis {

void SheetGrid::settle() {
  std::stable_sort(cells.begin(), cells.end(),
                   [](const GridCell& a, const GridCell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  if (cells.empty()) return;
  first_row = cells.front().row;
  last_row = cells.back().row;
  first_col = last_col = cells.front().col;
  for (const GridCell& c : cells) {
    first_col = std::min(first_col, c.col);
    last_col = std::max(last_col, c.col);
  }
}

// Built-in number formats that show dates or times.
bool builtin_date_format(unsigned id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// A custom format shows a date or time when it uses d, m, y, h or s outside quotes and brackets.
bool date_format_code(std::string_view code) {
  bool quoted = false;
  int bracket = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') quoted = !quoted;
    else if (quoted) continue;
    else if (c == '\\' || c == '_' || c == '*') ++i;
    else if (c == '[') ++bracket;
    else if (c == ']') bracket = std::max(0, bracket - 1);
    else if (bracket == 0 && std::string_view("dmyhsDMYHS").find(c) != std::string_view::npos) return true;
  }
  return false;
}

std::string error_cell_text(std::string_view error) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kinds{
      {{"#DIV/0!", "Div0"},
       {"#N/A", "NA"},
       {"#NAME?", "Name"},
       {"#NULL!", "Null"},
       {"#NUM!", "Num"},
       {"#REF!", "Ref"},
       {"#VALUE!", "Value"},
       {"#GETTING_DATA", "GettingData"}}};
  for (const auto& [text, kind] : kinds)
    if (error == text) return "#ERROR:" + std::string(kind);
  return "#ERROR:Value";
}

std::string serial_text(double serial) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, serial, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::expected<std::unique_ptr<WorkbookReader>, std::string> open_workbook(const std::filesystem::path& path,
                                                                          WorkbookLimits limits) {
  const std::string ext = path.extension().string();
  if (ext == ".xls" || ext == ".xla") return open_xls(path, limits);
  if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlam") return open_xlsx(path, limits);
  if (ext == ".ods") return open_ods(path, limits);
  if (ext == ".xlsb") return open_xlsb(path, limits);
  // The written extension names no kind (DATA.XLSX): each reader in turn.
  for (auto open : {open_xls, open_xlsx, open_xlsb, open_ods}) {
    auto reader = open(path, limits);
    if (reader) return reader;
  }
  return std::unexpected(std::string("Cannot detect file format"));
}

std::vector<std::string> sheet_part_names(const std::vector<std::string>& rel_ids,
                                          const std::map<std::string, std::string>& targets) {
  std::vector<std::string> parts;
  for (const std::string& id : rel_ids) {
    const auto found = targets.find(id);
    std::string target = found != targets.end() ? found->second : std::string();
    if (target.starts_with("/")) target = target.substr(1);
    else if (!target.empty()) target = "xl/" + target;
    parts.push_back(std::move(target));
  }
  return parts;
}

void collect_relationships(XmlStream& rels, MemoryBudget& budget, std::map<std::string, std::string>& targets) {
  rels.on_start = [&rels, &budget, &targets](std::string_view name, const XmlStream::Attributes& a) {
    if (name != "Relationship" || !a.get("Id") || !a.get("Target")) return;
    if (!budget.charge(list_entry_bytes(a.get("Id"), a.get("Target")))) rels.fail(budget.refusal("the relationships"));
    targets[a.get("Id")] = a.get("Target");
  };
}

}  // namespace vantro::data_analysis
