// XLSB: the same package as XLSX, with binary parts: each part is a run of records, a record being a
// type and a length (7 bits a byte, the high bit saying another byte follows) and that many bytes. The
// workbook part lists the sheets, the shared strings and styles are read once, then one sheet's records
// are streamed into typed cells. Records this reader does not know are stepped over.
#include <bit>
#include <cstring>
#include <functional>
#include <map>

#include "vantro/common/utf8.hpp"
#include "workbook.hpp"
#include "xml_stream.hpp"
#include "zip_entries.hpp"

namespace vantro::data_analysis {
namespace {

// The record types this reader takes; every other one is skipped.
enum Record : std::uint32_t {
  kRowHeader = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellText = 6,
  kCellShared = 7,
  kFormulaText = 8,
  kFormulaNumber = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  kSharedItem = 19,
  kCellRichText = 62,  // an inline text with its formatting runs, which are not read
  kNumberFormat = 44,
  kCellFormat = 47,
  kSheet = 156,
  kBeginCellFormats = 617,
  kEndCellFormats = 618,
};

// No record this reader takes comes near this; a longer one is a damaged or crafted part.
constexpr std::uint32_t kMaxPartRecordBytes = 16U << 20;
constexpr std::uint32_t kSheetRows = 1048576;
constexpr std::uint32_t kSheetColumns = 16384;

// The fields of one record, read front to back; a read past the end fails and leaves the rest unread.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}

  bool u8(std::uint8_t& out) { return take(&out, 1); }
  bool u16(std::uint16_t& out) { return take(&out, 2); }
  bool u32(std::uint32_t& out) { return take(&out, 4); }
  bool f64(double& out) { return take(&out, 8); }

  // A length-prefixed UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD. A length of all ones is
  // the empty text of a nullable field.
  bool text(std::string& out) {
    std::uint32_t units = 0;
    if (!u32(units)) return false;
    out.clear();
    if (units == 0xFFFFFFFFU) return true;
    if (units > (bytes_.size() - at_) / 2) return false;
    for (std::uint32_t i = 0; i < units; ++i) {
      char32_t c = unit(i);
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (unit(++i) - 0xDC00);
      else if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
      common::append_utf8(out, c);
    }
    at_ += 2 * static_cast<std::size_t>(units);
    return true;
  }

 private:
  bool take(void* out, std::size_t n) {
    if (bytes_.size() - at_ < n) return false;
    std::memcpy(out, bytes_.data() + at_, n);
    if constexpr (std::endian::native == std::endian::big) {
      auto* b = static_cast<unsigned char*>(out);
      for (std::size_t i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
    }
    at_ += n;
    return true;
  }
  char32_t unit(std::uint32_t i) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at_ + 2 * static_cast<std::size_t>(i));
    return static_cast<char32_t>(p[0] | (p[1] << 8));
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

using RecordSink = std::function<std::expected<void, std::string>(std::uint32_t type, std::string_view body)>;

// Cuts a part's bytes, as they arrive in chunks, into records. Only the unfinished record is held.
class RecordStream {
 public:
  explicit RecordStream(RecordSink sink) : sink_(std::move(sink)) {}

  std::expected<void, std::string> feed(std::string_view bytes) {
    if (bytes.empty()) {
      if (!pending_.empty()) return std::unexpected(std::string("the part ends inside a record"));
      return {};
    }
    pending_.append(bytes);
    std::size_t at = 0;
    for (;;) {
      std::uint32_t type = 0, size = 0;
      std::size_t header = 0;
      auto read = header_at(at, type, size, header);
      if (!read) return std::unexpected(std::move(read.error()));
      if (!*read || pending_.size() - at - header < size) break;
      if (auto ok = sink_(type, std::string_view(pending_).substr(at + header, size)); !ok) return ok;
      at += header + size;
    }
    pending_.erase(0, at);
    return {};
  }

 private:
  // False when the header is not all here yet.
  std::expected<bool, std::string> header_at(std::size_t at, std::uint32_t& type, std::uint32_t& size,
                                             std::size_t& used) const {
    std::size_t i = at;
    auto number = [&](int max_bytes, std::uint32_t& out) -> std::expected<bool, std::string> {
      out = 0;
      for (int k = 0; k < max_bytes; ++k) {
        if (i >= pending_.size()) return false;
        const auto b = static_cast<unsigned char>(pending_[i++]);
        out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
        if ((b & 0x80) == 0) return true;
      }
      return std::unexpected(std::string("a record header is damaged"));
    };
    auto t = number(2, type);
    if (!t || !*t) return t;
    auto s = number(4, size);
    if (!s || !*s) return s;
    if (size > kMaxPartRecordBytes)
      return std::unexpected("a record of " + std::to_string(size) + " bytes is longer than the reader takes");
    used = i - at;
    return true;
  }

  RecordSink sink_;
  std::string pending_;
};

EntryChunk records_of(RecordStream& stream) {
  return [&stream](std::string_view bytes) { return stream.feed(bytes); };
}

EntryChunk xml_chunks(XmlStream& xml) {
  return [&xml](std::string_view bytes) { return xml.feed(bytes); };
}

std::string error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return error_cell_text("#NULL!");
    case 0x07: return error_cell_text("#DIV/0!");
    case 0x17: return error_cell_text("#REF!");
    case 0x1D: return error_cell_text("#NAME?");
    case 0x24: return error_cell_text("#NUM!");
    case 0x2A: return error_cell_text("#N/A");
    case 0x2B: return error_cell_text("#GETTING_DATA");
    default: return error_cell_text("#VALUE!");
  }
}

// An RK number: 30 bits of an integer or of a double's high word, optionally to be divided by 100.
double rk_value(std::uint32_t rk) {
  double x = 0;
  if (rk & 2U) {
    x = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    x = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCU) << 32);
  }
  return (rk & 1U) ? x / 100 : x;
}

const std::string kDamaged = "a cell record is damaged";

// The cells of one sheet part, typed as they are read.
class SheetRecords {
 public:
  SheetRecords(const std::vector<std::string>& shared, const std::vector<bool>& date_styles, SheetGrid& grid,
               const WorkbookLimits& limits, MemoryBudget& budget)
      : shared_(shared), date_styles_(date_styles), grid_(grid), limits_(limits), budget_(budget) {}

  std::expected<void, std::string> record(std::uint32_t type, std::string_view body) {
    Fields f(body);
    if (type == kRowHeader) {
      if (!f.u32(row_)) return std::unexpected(std::string("a row record is damaged"));
      if (row_ >= kSheetRows) return std::unexpected("bad row number " + std::to_string(row_ + 1));
      return {};
    }
    if ((type > kFormulaError && type != kCellRichText) || type == kCellBlank) return {};
    std::uint32_t col = 0, style = 0;
    if (!f.u32(col) || !f.u32(style)) return std::unexpected(kDamaged);
    if (col >= kSheetColumns) return std::unexpected("bad column number " + std::to_string(col + 1));
    auto value = typed(type, style & 0xFFFFFFU, f);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_empty()) return {};
    if (grid_.cells.size() >= limits_.cells)
      return std::unexpected("the sheet holds more than " + std::to_string(limits_.cells) + " cells");
    if (!budget_.charge(grid_cell_bytes(*value))) return std::unexpected(budget_.refusal("the sheet"));
    grid_.cells.push_back({row_, col, std::move(*value)});
    return {};
  }

 private:
  std::expected<Cell, std::string> typed(std::uint32_t type, std::uint32_t style, Fields& f) const {
    std::uint8_t byte = 0;
    double x = 0;
    std::uint32_t n = 0;
    std::string text;
    switch (type) {
      case kCellRk:
        if (!f.u32(n)) break;
        return number(rk_value(n), style);
      case kCellReal:
      case kFormulaNumber:
        if (!f.f64(x)) break;
        return number(x, style);
      case kCellBool:
      case kFormulaBool:
        if (!f.u8(byte)) break;
        return Cell::of_bool(byte != 0);
      case kCellError:
      case kFormulaError:
        if (!f.u8(byte)) break;
        return Cell::of_text(error_text(byte));
      case kCellText:
      case kFormulaText:
        if (!f.text(text)) break;
        return cell_from_text(text);
      case kCellRichText:
        // The flags of the runs and phonetics that follow the text.
        if (!f.u8(byte) || !f.text(text)) break;
        return cell_from_text(text);
      case kCellShared:
        if (!f.u32(n)) break;
        // A dangling index means a damaged workbook: an empty cell in its place would change the answers.
        if (n >= shared_.size())
          return std::unexpected("shared string " + std::to_string(n) + " is not in the workbook's table of " +
                                 std::to_string(shared_.size()) + " strings");
        return cell_from_text(shared_[n]);
      default: return Cell::empty();
    }
    return std::unexpected(kDamaged);
  }

  Cell number(double x, std::uint32_t style) const {
    if (style < date_styles_.size() && date_styles_[style]) return Cell::of_text(serial_text(x));
    return Cell::of_number(x);
  }

  const std::vector<std::string>& shared_;
  const std::vector<bool>& date_styles_;
  SheetGrid& grid_;
  const WorkbookLimits& limits_;
  MemoryBudget& budget_;
  std::uint32_t row_ = 0;
};

class XlsbReader final : public WorkbookReader {
 public:
  XlsbReader(std::filesystem::path path, WorkbookLimits limits)
      : path_(std::move(path)), limits_(limits), budget_(limits.memory) {}

  std::expected<void, std::string> load() {
    std::vector<std::string> rel_ids;
    RecordStream workbook([&](std::uint32_t type, std::string_view body) { return sheet_entry(type, body, rel_ids); });
    RecordStream strings([this](std::uint32_t type, std::string_view body) { return shared_item(type, body); });
    RecordStream styles([this](std::uint32_t type, std::string_view body) { return style(type, body); });
    XmlStream rels(budget_);
    std::map<std::string, std::string> targets;
    collect_relationships(rels, budget_, targets);
    bool has_workbook = false;
    auto read = read_zip_entries(
        path_,
        [&](std::string_view name) -> EntryChunk {
          if (name == "xl/workbook.bin") has_workbook = true;
          if (name == "xl/workbook.bin") return records_of(workbook);
          if (name == "xl/_rels/workbook.bin.rels") return xml_chunks(rels);
          if (name == "xl/sharedStrings.bin") return records_of(strings);
          if (name == "xl/styles.bin") return records_of(styles);
          return {};
        },
        limits_.bytes);
    if (!read) return read;
    if (!has_workbook) return std::unexpected(std::string("not an XLSB workbook: xl/workbook.bin is missing"));
    parts_ = sheet_part_names(rel_ids, targets);
    return {};
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<SheetGrid, std::string> read_sheet(std::size_t index) override {
    if (index >= parts_.size() || parts_[index].empty()) return std::unexpected(std::string("the sheet has no part"));
    SheetGrid grid;
    MemoryBudget budget = budget_;  // the shared strings stay held while the sheet is read
    SheetRecords cells(shared_, date_styles_, grid, limits_, budget);
    RecordStream stream([&cells](std::uint32_t type, std::string_view body) { return cells.record(type, body); });
    bool found = false;
    auto read = read_zip_entries(
        path_,
        [&](std::string_view name) -> EntryChunk {
          if (name != parts_[index]) return {};
          found = true;
          return records_of(stream);
        },
        limits_.bytes);
    if (!read) return std::unexpected(read.error());
    if (!found) return std::unexpected("the sheet part " + parts_[index] + " is missing");
    grid.settle();
    return grid;
  }

 private:
  std::expected<void, std::string> sheet_entry(std::uint32_t type, std::string_view body,
                                               std::vector<std::string>& rel_ids) {
    if (type != kSheet) return {};
    Fields f(body);
    std::uint32_t state = 0, tab = 0;
    std::string rel, name;
    if (!f.u32(state) || !f.u32(tab) || !f.text(rel) || !f.text(name))
      return std::unexpected(std::string("a sheet record is damaged"));
    if (!budget_.charge(list_entry_bytes(rel, name))) return std::unexpected(budget_.refusal("the sheet list"));
    rel_ids.push_back(std::move(rel));
    names_.push_back(std::move(name));
    return {};
  }

  std::expected<void, std::string> shared_item(std::uint32_t type, std::string_view body) {
    if (type != kSharedItem) return {};
    Fields f(body);
    std::uint8_t flags = 0;
    std::string text;
    if (!f.u8(flags) || !f.text(text)) return std::unexpected(std::string("a shared string record is damaged"));
    if (!budget_.charge(2 * sizeof(std::string) + text_heap_bytes(text)))
      return std::unexpected(budget_.refusal("the shared strings"));
    shared_.push_back(std::move(text));
    return {};
  }

  // Custom formats come before the cell formats that name them.
  std::expected<void, std::string> style(std::uint32_t type, std::string_view body) {
    Fields f(body);
    if (type == kNumberFormat) {
      std::uint16_t id = 0;
      std::string code;
      if (!f.u16(id) || !f.text(code)) return std::unexpected(std::string("a number format record is damaged"));
      custom_[id] = date_format_code(code);
    } else if (type == kBeginCellFormats) {
      in_cell_formats_ = true;
    } else if (type == kEndCellFormats) {
      in_cell_formats_ = false;
    } else if (type == kCellFormat && in_cell_formats_) {
      std::uint16_t parent = 0, format = 0;
      if (!f.u16(parent) || !f.u16(format)) return std::unexpected(std::string("a cell format record is damaged"));
      auto custom = custom_.find(format);
      date_styles_.push_back(custom != custom_.end() ? custom->second : builtin_date_format(format));
    }
    return {};
  }

  std::filesystem::path path_;
  WorkbookLimits limits_;
  MemoryBudget budget_;
  std::vector<std::string> names_;
  std::vector<std::string> parts_;
  std::vector<std::string> shared_;
  std::map<unsigned, bool> custom_;
  bool in_cell_formats_ = false;
  std::vector<bool> date_styles_;
};

}  // namespace

std::expected<std::unique_ptr<WorkbookReader>, std::string> open_xlsb(const std::filesystem::path& path,
                                                                      WorkbookLimits limits) {
  auto reader = std::make_unique<XlsbReader>(path, limits);
  if (auto ok = reader->load(); !ok) return std::unexpected(std::move(ok.error()));
  return reader;
}

}  // namespace vantro::data_analysis
