// XLSX: the workbook's sheet list, shared strings and date styles, then one sheet's XML streamed into
// typed cells. The whole file is never unpacked in memory.
#include <charconv>
#include <cstdlib>
#include <map>

#include "workbook.hpp"
#include "xml_stream.hpp"
#include "zip_entries.hpp"

namespace vantro::data_analysis {
namespace {

// Shared strings are held for the whole sheet; their total is capped like the sheet itself.
constexpr std::uint64_t kMaxSharedStringBytes = 256ULL << 20;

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

std::string chained(std::expected<void, std::string>& status, XmlStream& xml, std::string_view bytes) {
  if (!status) return status.error();
  status = xml.feed(bytes);
  return status ? std::string() : status.error();
}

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
  if (i == 0 || ec != std::errc() || end != ref.data() + ref.size() || r == 0 || r > 1048576) return false;
  row = static_cast<std::uint32_t>(r - 1);
  col = static_cast<std::uint32_t>(c - 1);
  return true;
}

class XlsxReader final : public WorkbookReader {
 public:
  XlsxReader(std::filesystem::path path, WorkbookLimits limits) : path_(std::move(path)), limits_(limits) {}

  std::expected<void, std::string> load() {
    XmlStream workbook, rels, strings, styles;
    std::vector<std::string> rel_ids;
    workbook.on_start = [&](std::string_view name, const XmlStream::Attributes& a) {
      if (name != "sheet") return;
      const char* n = a.get("name");
      const char* id = a.get("id");
      names_.emplace_back(n ? n : "");
      rel_ids.emplace_back(id ? id : "");
    };
    std::map<std::string, std::string> targets;
    rels.on_start = [&](std::string_view name, const XmlStream::Attributes& a) {
      const char* id = a.get("Id");
      const char* target = a.get("Target");
      if (name == "Relationship" && id && target) targets[id] = target;
    };
    bool in_t = false;
    int phonetic = 0;
    std::uint64_t string_bytes = 0;
    strings.on_start = [&](std::string_view name, const XmlStream::Attributes&) {
      if (name == "si") shared_.emplace_back();
      else if (name == "rPh") ++phonetic;
      else if (name == "t") in_t = phonetic == 0;
    };
    strings.on_end = [&](std::string_view name) {
      if (name == "t") in_t = false;
      else if (name == "rPh") --phonetic;
    };
    strings.on_text = [&](std::string_view text) {
      if (!in_t || shared_.empty()) return;
      string_bytes += text.size();
      if (string_bytes > kMaxSharedStringBytes) strings.fail("the shared strings exceed the reader's limit");
      shared_.back() += text;
    };
    std::map<unsigned, bool> custom_dates;
    bool in_xfs = false;
    styles.on_start = [&](std::string_view name, const XmlStream::Attributes& a) {
      if (name == "numFmt") {
        const char* id = a.get("numFmtId");
        const char* code = a.get("formatCode");
        if (id && code) custom_dates[static_cast<unsigned>(std::strtoul(id, nullptr, 10))] = date_format_code(code);
      } else if (name == "cellXfs") {
        in_xfs = true;
      } else if (name == "xf" && in_xfs) {
        const char* id = a.get("numFmtId");
        const unsigned fmt = id ? static_cast<unsigned>(std::strtoul(id, nullptr, 10)) : 0;
        auto custom = custom_dates.find(fmt);
        date_styles_.push_back(custom != custom_dates.end() ? custom->second : builtin_date_format(fmt));
      }
    };
    styles.on_end = [&](std::string_view name) {
      if (name == "cellXfs") in_xfs = false;
    };
    bool has_workbook = false;
    std::expected<void, std::string> status;
    auto feeder = [&](XmlStream& xml) -> EntryChunk {
      return [&](std::string_view bytes) -> std::expected<void, std::string> {
        if (std::string e = chained(status, xml, bytes); !e.empty()) return std::unexpected(e);
        return {};
      };
    };
    auto read = read_zip_entries(
        path_,
        [&](std::string_view name) -> EntryChunk {
          if (name == "xl/workbook.xml") {
            has_workbook = true;
            return feeder(workbook);
          }
          if (name == "xl/_rels/workbook.xml.rels") return feeder(rels);
          if (name == "xl/sharedStrings.xml") return feeder(strings);
          if (name == "xl/styles.xml") return feeder(styles);
          return {};
        },
        limits_.bytes);
    if (!read) return read;
    if (!has_workbook) return std::unexpected(std::string("not an XLSX workbook: xl/workbook.xml is missing"));
    for (const std::string& id : rel_ids) {
      std::string target = targets.contains(id) ? targets[id] : std::string();
      if (target.starts_with("/")) target = target.substr(1);
      else if (!target.empty()) target = "xl/" + target;
      parts_.push_back(std::move(target));
    }
    return {};
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<SheetGrid, std::string> read_sheet(std::size_t index) override {
    SheetGrid grid;
    XmlStream xml;
    std::uint32_t row = 0;
    std::uint32_t next_col = 0;
    GridCell cell;
    std::string type;
    std::size_t style = 0;
    std::string value;
    bool capture = false;
    bool has_value = false;
    int inline_depth = 0;
    xml.on_start = [&](std::string_view name, const XmlStream::Attributes& a) {
      if (name == "row") {
        if (const char* r = a.get("r")) row = static_cast<std::uint32_t>(std::strtoul(r, nullptr, 10) - 1);
        next_col = 0;
      } else if (name == "c") {
        const char* r = a.get("r");
        std::uint32_t ref_row = row;
        std::uint32_t ref_col = next_col;
        if (r && !parse_ref(r, ref_row, ref_col)) xml.fail(std::string("bad cell reference ") + r);
        cell.row = row = ref_row;
        cell.col = ref_col;
        next_col = ref_col + 1;
        const char* t = a.get("t");
        type = t ? t : "n";
        const char* s = a.get("s");
        style = s ? std::strtoul(s, nullptr, 10) : 0;
        value.clear();
        has_value = false;
      } else if (name == "v" || (name == "t" && inline_depth > 0)) {
        capture = true;
        has_value = true;
      } else if (name == "is") {
        ++inline_depth;
      }
    };
    xml.on_end = [&](std::string_view name) {
      if (name == "v" || name == "t") capture = false;
      else if (name == "is") --inline_depth;
      else if (name == "c" && has_value) {
        if (grid.cells.size() >= limits_.cells) {
          xml.fail("the sheet holds more than " + std::to_string(limits_.cells) + " cells");
          return;
        }
        cell.value = typed(type, style, value);
        if (!cell.value.is_empty()) grid.cells.push_back(std::move(cell));
        cell = GridCell{};
      }
    };
    xml.on_text = [&](std::string_view text) {
      if (capture) value += text;
    };
    if (index >= parts_.size() || parts_[index].empty()) return std::unexpected(std::string("the sheet has no part"));
    bool found = false;
    std::expected<void, std::string> status;
    auto read = read_zip_entries(
        path_,
        [&](std::string_view name) -> EntryChunk {
          if (name != parts_[index]) return {};
          found = true;
          return [&](std::string_view bytes) -> std::expected<void, std::string> {
            if (std::string e = chained(status, xml, bytes); !e.empty()) return std::unexpected(e);
            return {};
          };
        },
        limits_.bytes);
    if (!read) return std::unexpected(read.error());
    if (!found) return std::unexpected("the sheet part " + parts_[index] + " is missing");
    grid.settle();
    return grid;
  }

 private:
  Cell typed(const std::string& type, std::size_t style, const std::string& value) const {
    if (type == "s") {
      const std::size_t i = std::strtoul(value.c_str(), nullptr, 10);
      return i < shared_.size() ? cell_from_text(shared_[i]) : Cell::empty();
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
