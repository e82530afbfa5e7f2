// XLSX: the workbook's sheet list, shared strings and date styles, then one sheet's XML streamed into
// typed cells. The whole file is never unpacked in memory.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>

#include "vantro/common/utf8.hpp"
#include "workbook.hpp"
#include "xml_stream.hpp"
#include "zip_entries.hpp"

namespace vantro::data_analysis {
namespace {

// The rows a sheet can have.
constexpr std::uint32_t kMaxRows = 1048576;

// "B12" as 0-based (row 11, column 1); false for anything else.
bool parse_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
  std::uint64_t c = 0;
  std::size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    c = c * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    if (c > 16384) return false;
    ++i;
  }
  std::uint64_t r = 0;
  auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  if (i == 0 || ec != std::errc() || end != ref.data() + ref.size() || r == 0 || r > kMaxRows) return false;
  row = static_cast<std::uint32_t>(r - 1);
  col = static_cast<std::uint32_t>(c - 1);
  return true;
}

// The texts of xl/sharedStrings.xml, phonetic runs left out, charged to the workbook's budget: they are
// held while the sheet is read, beside the sheet's own cells.
class SharedStrings {
 public:
  SharedStrings(XmlStream& xml, std::vector<std::string>& out, MemoryBudget& budget)
      : xml_(xml), out_(out), budget_(budget) {
    xml.on_start = [this](std::string_view name, const XmlStream::Attributes&) {
      if (name == "si") {
        out_.emplace_back();
        if (!budget_.charge(2 * sizeof(std::string))) xml_.fail(budget_.refusal("the shared strings"));
      } else if (name == "rPh") ++phonetic_;
      else if (name == "t") in_t_ = phonetic_ == 0;
    };
    xml.on_end = [this](std::string_view name) {
      if (name == "t") in_t_ = false;
      else if (name == "rPh") --phonetic_;
    };
    xml.on_text = [this](std::string_view text) {
      if (!in_t_ || out_.empty()) return;
      if (!append_charged(out_.back(), text, budget_)) xml_.fail(budget_.refusal("the shared strings"));
    };
  }

 private:
  XmlStream& xml_;
  std::vector<std::string>& out_;
  MemoryBudget& budget_;
  bool in_t_ = false;
  int phonetic_ = 0;
};

// Which cell styles of xl/styles.xml show dates: a serial number in such a cell is a date-time. The
// custom formats are charged to the budget: a styles part may name millions of distinct ones.
class DateStyles {
 public:
  DateStyles(XmlStream& xml, std::vector<bool>& out, MemoryBudget& budget) : xml_(xml), out_(out), budget_(budget) {
    xml.on_start = [this](std::string_view name, const XmlStream::Attributes& a) {
      const char* id = a.get("numFmtId");
      const unsigned fmt = id ? static_cast<unsigned>(std::strtoul(id, nullptr, 10)) : 0;
      if (name == "numFmt") {
        const char* code = a.get("formatCode");
        if (id && code) custom(fmt, date_format_code(code));
      } else if (name == "cellXfs") {
        in_xfs_ = true;
      } else if (name == "xf" && in_xfs_) {
        auto custom = custom_.find(fmt);
        out_.push_back(custom != custom_.end() ? custom->second : builtin_date_format(fmt));
      }
    };
    xml.on_end = [this](std::string_view name) {
      if (name == "cellXfs") in_xfs_ = false;
    };
  }

 private:
  // A map node: its links, key and value, and the allocator's own header.
  static constexpr std::uint64_t kNodeBytes = 64;

  void custom(unsigned fmt, bool date) {
    const auto [at, added] = custom_.try_emplace(fmt, date);
    at->second = date;
    if (added && !budget_.charge(kNodeBytes)) xml_.fail(budget_.refusal("the styles"));
  }

  XmlStream& xml_;
  std::vector<bool>& out_;
  MemoryBudget& budget_;
  std::map<unsigned, bool> custom_;
  bool in_xfs_ = false;
};

// The cells of one worksheet part, typed as they close.
class SheetCells {
 public:
  using Typer = std::function<std::expected<Cell, std::string>(const std::string& type, std::size_t style,
                                                               const std::string& value)>;

  SheetCells(XmlStream& xml, SheetGrid& grid, std::uint64_t max_cells, MemoryBudget& budget, Typer typer)
      : xml_(xml), grid_(grid), max_cells_(max_cells), budget_(budget), typer_(std::move(typer)) {
    xml.on_start = [this](std::string_view name, const XmlStream::Attributes& a) { start(name, a); };
    xml.on_end = [this](std::string_view name) { end(name); };
    xml.on_text = [this](std::string_view text) {
      if (capture_ && !append_charged(value_, text, budget_)) xml_.fail(budget_.refusal("the sheet"));
    };
  }

 private:
  void start(std::string_view name, const XmlStream::Attributes& a) {
    if (name == "row") {
      // Rows are numbered as cell references are: a number past the sheet's last row would make millions of
      // empty rows out of one cell.
      if (const char* r = a.get("r")) {
        const std::string_view text(r);
        std::uint32_t number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec != std::errc() || end != text.data() + text.size() || number == 0 || number > kMaxRows) {
          xml_.fail("bad row number " + std::string(text));
          return;
        }
        row_ = number - 1;
      }
      next_col_ = 0;
    } else if (name == "c") {
      std::uint32_t ref_row = row_;
      std::uint32_t ref_col = next_col_;
      const char* r = a.get("r");
      if (r && !parse_ref(r, ref_row, ref_col)) xml_.fail(std::string("bad cell reference ") + r);
      cell_ = GridCell{ref_row, ref_col, {}};
      row_ = ref_row;
      next_col_ = ref_col + 1;
      const char* t = a.get("t");
      type_ = t ? t : "n";
      const char* s = a.get("s");
      style_ = s ? std::strtoul(s, nullptr, 10) : 0;
      value_.clear();
      has_value_ = false;
    } else if (name == "v" || (name == "t" && inline_depth_ > 0)) {
      capture_ = true;
      has_value_ = true;
    } else if (name == "is") {
      ++inline_depth_;
    }
  }

  void end(std::string_view name) {
    if (name == "v" || name == "t") {
      capture_ = false;
    } else if (name == "is") {
      --inline_depth_;
    } else if (name == "c" && has_value_) {
      if (grid_.cells.size() >= max_cells_) {
        xml_.fail("the sheet holds more than " + std::to_string(max_cells_) + " cells");
        return;
      }
      auto value = typer_(type_, style_, value_);
      if (!value) {
        xml_.fail(std::move(value.error()));
        return;
      }
      cell_.value = std::move(*value);
      if (cell_.value.is_empty()) return;
      // A shared string is copied into every cell that names it: the copies count, not the table's one.
      if (!budget_.charge(grid_cell_bytes(cell_.value))) {
        xml_.fail(budget_.refusal("the sheet"));
        return;
      }
      grid_.cells.push_back(std::move(cell_));
    }
  }

  XmlStream& xml_;
  SheetGrid& grid_;
  std::uint64_t max_cells_;
  MemoryBudget& budget_;
  Typer typer_;
  std::uint32_t row_ = 0;
  std::uint32_t next_col_ = 0;
  GridCell cell_;
  std::string type_;
  std::size_t style_ = 0;
  std::string value_;
  bool capture_ = false;
  bool has_value_ = false;
  int inline_depth_ = 0;
};

EntryChunk feeder(XmlStream& xml) {
  return [&xml](std::string_view bytes) { return xml.feed(bytes); };
}

class XlsxReader final : public WorkbookReader {
 public:
  XlsxReader(std::filesystem::path path, WorkbookLimits limits)
      : path_(std::move(path)), limits_(limits), budget_(limits.memory) {}

  std::expected<void, std::string> load() {
    XmlStream workbook(budget_), rels(budget_), strings(budget_), styles(budget_);
    std::vector<std::string> rel_ids;
    workbook.on_start = [&](std::string_view name, const XmlStream::Attributes& a) {
      if (name != "sheet") return;
      names_.emplace_back(a.get("name") ? a.get("name") : "");
      rel_ids.emplace_back(a.get("id") ? a.get("id") : "");
      if (!budget_.charge(list_entry_bytes(names_.back(), rel_ids.back())))
        workbook.fail(budget_.refusal("the sheet list"));
    };
    std::map<std::string, std::string> targets;
    collect_relationships(rels, budget_, targets);
    SharedStrings shared(strings, shared_, budget_);
    DateStyles dates(styles, date_styles_, budget_);
    bool has_workbook = false;
    auto read = read_zip_entries(
        path_,
        [&](std::string_view name) -> EntryChunk {
          if (name == "xl/workbook.xml") has_workbook = true;
          if (name == "xl/workbook.xml") return feeder(workbook);
          if (name == "xl/_rels/workbook.xml.rels") return feeder(rels);
          if (name == "xl/sharedStrings.xml") return feeder(strings);
          if (name == "xl/styles.xml") return feeder(styles);
          return {};
        },
        limits_.bytes);
    if (!read) return read;
    if (!has_workbook) return std::unexpected(std::string("not an XLSX workbook: xl/workbook.xml is missing"));
    parts_ = sheet_part_names(rel_ids, targets);
    return {};
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<SheetGrid, std::string> read_sheet(std::size_t index) override {
    if (index >= parts_.size() || parts_[index].empty()) return std::unexpected(std::string("the sheet has no part"));
    SheetGrid grid;
    // The shared strings stay charged: they are held while this sheet is read.
    MemoryBudget budget = budget_;
    XmlStream xml(budget);
    SheetCells cells(
        xml, grid, limits_.cells, budget,
        [this](const std::string& type, std::size_t style,
               const std::string& value) -> std::expected<Cell, std::string> { return typed(type, style, value); });
    bool found = false;
    auto read = read_zip_entries(
        path_,
        [&](std::string_view name) -> EntryChunk {
          if (name != parts_[index]) return {};
          found = true;
          return feeder(xml);
        },
        limits_.bytes);
    if (!read) return std::unexpected(read.error());
    if (!found) return std::unexpected("the sheet part " + parts_[index] + " is missing");
    grid.settle();
    return grid;
  }

 private:
  std::expected<Cell, std::string> typed(const std::string& type, std::size_t style, const std::string& value) const {
    if (type == "s") {
      // A dangling index means a damaged workbook: an empty cell in its place would change the answers.
      const std::string_view digits = common::trim_unicode_white_space(value);
      std::size_t i = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
      if (ec != std::errc() || end != digits.data() + digits.size() || i >= shared_.size())
        return std::unexpected("shared string " + value + " is not in the workbook's table of " +
                               std::to_string(shared_.size()) + " strings");
      return cell_from_text(shared_[i]);
    }
    if (type == "str" || type == "inlineStr" || type == "d") return cell_from_text(value);
    if (type == "b") return Cell::of_bool(value == "1" || value == "true");
    if (type == "e") return Cell::of_text(error_cell_text(value));
    double x = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), x);
    if (ec != std::errc() || end != value.data() + value.size()) return cell_from_text(value);
    if (style < date_styles_.size() && date_styles_[style]) return Cell::of_text(serial_text(x));
    return Cell::of_number(x);
  }

  std::filesystem::path path_;
  WorkbookLimits limits_;
  std::vector<std::string> names_;
  std::vector<std::string> parts_;
  std::vector<std::string> shared_;
  MemoryBudget budget_;
  std::vector<bool> date_styles_;
};

}  // namespace

std::expected<std::unique_ptr<WorkbookReader>, std::string> open_xlsx(const std::filesystem::path& path,
                                                                      WorkbookLimits limits) {
  auto reader = std::make_unique<XlsxReader>(path, limits);
  if (auto ok = reader->load(); !ok) return std::unexpected(std::move(ok.error()));
  return reader;
}

}  // namespace vantro::data_analysis
