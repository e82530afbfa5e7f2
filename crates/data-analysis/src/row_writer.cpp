// CSV and XLSX export writers; the workbook goes through libarchive's ZIP writer: deflate, and ZIP64 for the
// sheet, whose size is not known when it starts.
#include "row_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "vantro/common/unique_fd.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/xml_escape.hpp"

namespace vantro::data_analysis {
namespace {

constexpr std::size_t kWriteBuffer = 8192;

#define VANTRO_XML_DECL "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"

constexpr std::string_view kContentTypes = VANTRO_XML_DECL
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n"
    "</Types>";
constexpr std::string_view kRootRels = VANTRO_XML_DECL
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/>\n"
    "</Relationships>";
constexpr std::string_view kWorkbook = VANTRO_XML_DECL
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n"
    "<sheets><sheet name=\"Analysis\" sheetId=\"1\" r:id=\"rId1\"/></sheets>\n"
    "</workbook>";
constexpr std::string_view kWorkbookRels = VANTRO_XML_DECL
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>\n"
    "</Relationships>";
constexpr std::string_view kSheetOpening =
    VANTRO_XML_DECL "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
constexpr std::string_view kSheetClosing = "</sheetData></worksheet>";

#undef VANTRO_XML_DECL

std::expected<common::UniqueFd, std::string> create_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
  return common::UniqueFd(fd);
}

std::string errno_text() { return std::strerror(errno); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class CsvRowWriter final : public RowWriter {
 public:
  explicit CsvRowWriter(common::UniqueFd fd) : fd_(std::move(fd)) {}

  std::expected<void, std::string> write_header(const std::vector<std::string>& header) {
    for (std::size_t i = 0; i < header.size(); ++i) add_field(i, header[i]);
    single_empty_ = header.size() == 1 && header[0].empty();
    if (!end_record()) return std::unexpected("cannot write transformed CSV header: " + errno_text());
    return {};
  }

  std::expected<void, std::string> write_row(const Row& row) override {
    for (std::size_t i = 0; i < row.size(); ++i) {
      scratch_.clear();
      append_cell_text(scratch_, row[i]);
      add_field(i, scratch_);
    }
    single_empty_ = row.size() == 1 && scratch_.empty();
    if (!end_record()) return std::unexpected("cannot write transformed CSV row: " + errno_text());
    return {};
  }

  std::expected<void, std::string> finish() override {
    if (!write_all(fd_.get(), buffer_) || fd_.close() != 0)
      return std::unexpected("cannot finish transformed CSV: " + errno_text());
    return {};
  }

 private:
  void add_field(std::size_t i, std::string_view field) {
    if (i) buffer_.push_back(',');
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
      buffer_ += field;
      return;
    }
    buffer_.push_back('"');
    for (char c : field) {
      if (c == '"') buffer_.push_back('"');
      buffer_.push_back(c);
    }
    buffer_.push_back('"');
  }

  bool end_record() {
    // A record of one empty field would read back as a blank line.
    if (single_empty_) buffer_ += "\"\"";
    single_empty_ = false;
    buffer_.push_back('\n');
    if (buffer_.size() < kWriteBuffer) return true;
    const bool ok = write_all(fd_.get(), buffer_);
    buffer_.clear();
    return ok;
  }

  common::UniqueFd fd_;
  std::string buffer_;
  std::string scratch_;
  bool single_empty_ = false;
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// 1980-01-01 00:00:00 local time, the earliest time a ZIP entry can hold.
time_t dos_epoch() {
  std::tm t{};
  t.tm_year = 80;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class XlsxRowWriter final : public RowWriter {
 public:
  XlsxRowWriter(common::UniqueFd fd, std::unique_ptr<archive, ArchiveFree> zip)
      : fd_(std::move(fd)), zip_(std::move(zip)) {}

  std::expected<void, std::string> start() {
    for (const WorkbookPart& part : fixed_workbook_parts()) {
      if (!begin_entry(part.name, static_cast<std::int64_t>(part.text.size())))
        return std::unexpected("cannot create Excel workbook part " + std::string(part.name) + ": " + zip_error());
      if (!write_data(part.text))
        return std::unexpected("cannot write Excel workbook part " + std::string(part.name) + ": " + zip_error());
    }
    if (!begin_entry("xl/worksheets/sheet1.xml", -1))
      return std::unexpected("cannot create Excel worksheet: " + zip_error());
    if (!write_data(kSheetOpening)) return std::unexpected("cannot write Excel worksheet: " + zip_error());
    return {};
  }

  std::expected<void, std::string> write_row(const Row& row) override {
    std::string& out = scratch_;
    out.clear();
    const std::string n = std::to_string(next_row_);
    out += "<row r=\"" + n + "\">";
    for (std::size_t i = 0; i < row.size(); ++i) append_cell(out, row[i], column_letters(i + 1) + n);
    out += "</row>";
    if (!write_data(out)) return std::unexpected("cannot write Excel worksheet: " + zip_error());
    ++next_row_;
    return {};
  }

  std::expected<void, std::string> finish() override {
    if (!write_data(kSheetClosing)) return std::unexpected("cannot write Excel worksheet: " + zip_error());
    if (archive_write_close(zip_.get()) != ARCHIVE_OK)
      return std::unexpected("cannot finish transformed Excel workbook: " + zip_error());
    if (fd_.close() != 0) return std::unexpected("cannot flush transformed Excel workbook: " + errno_text());
    return {};
  }

 private:
  static void append_cell(std::string& out, const Cell& cell, const std::string& ref) {
    switch (cell.kind) {
      case Cell::Kind::Empty: return;
      case Cell::Kind::Bool:
        out += "<c r=\"" + ref + "\" t=\"b\"><v>" + (cell.boolean ? "1" : "0") + "</v></c>";
        return;
      case Cell::Kind::Number:
        if (std::isfinite(cell.number)) {
          out += "<c r=\"" + ref + "\"><v>";
          append_cell_text(out, cell);
          out += "</v></c>";
        } else {
          out += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + cell_text(cell) + "</t></is></c>";
        }
        return;
      case Cell::Kind::Text: {
        const std::string_view text(cell.text);
        const std::string_view kept = text.substr(0, tool_api::char_prefix_bytes(text, kXlsxMaxCellChars));
        out += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + tool_api::xml_escape(kept) +
               "</t></is></c>";
        return;
      }
    }
  }

  bool begin_entry(std::string_view name, std::int64_t size) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), std::string(name).c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_mtime(entry.get(), dos_epoch(), 0);
    if (size >= 0) archive_entry_set_size(entry.get(), size);
    return archive_write_header(zip_.get(), entry.get()) == ARCHIVE_OK;
  }

  bool write_data(std::string_view bytes) {
    return archive_write_data(zip_.get(), bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size());
  }

  std::string zip_error() const {
    const char* text = archive_error_string(zip_.get());
    return text ? text : "unknown archive error";
  }

  common::UniqueFd fd_;
  std::unique_ptr<archive, ArchiveFree> zip_;
  std::uint64_t next_row_ = 1;
  std::string scratch_;
};

}  // namespace

const std::vector<WorkbookPart>& fixed_workbook_parts() {
  static const std::vector<WorkbookPart> parts{{"[Content_Types].xml", kContentTypes},
                                               {"_rels/.rels", kRootRels},
                                               {"xl/workbook.xml", kWorkbook},
                                               {"xl/_rels/workbook.xml.rels", kWorkbookRels}};
  return parts;
}
std::string_view sheet_opening_text() { return kSheetOpening; }
std::string_view sheet_closing_text() { return kSheetClosing; }

std::string column_letters(std::uint64_t index) {
  std::string out;
  while (index > 0) {
    --index;
    out.insert(out.begin(), static_cast<char>('A' + index % 26));
    index /= 26;
  }
  return out;
}

std::expected<std::unique_ptr<RowWriter>, std::string> open_row_writer(std::string_view format,
                                                                       const std::filesystem::path& path,
                                                                       const std::vector<std::string>& header) {
  auto fd = create_file(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  Row header_row;
  for (const std::string& name : header) header_row.push_back(Cell::of_text(name));
  if (format != "xlsx") {
    auto csv = std::make_unique<CsvRowWriter>(std::move(*fd));
    if (auto ok = csv->write_header(header); !ok) return std::unexpected(std::move(ok.error()));
    return csv;
  }
  std::unique_ptr<archive, ArchiveFree> zip(archive_write_new());
  const int raw_fd = fd->get();
  if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_set_options(zip.get(), "zip:compression=deflate") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(zip.get(), static_cast<int>(kWriteBuffer)) != ARCHIVE_OK ||
      archive_write_open_fd(zip.get(), raw_fd) != ARCHIVE_OK) {
    const char* text = zip ? archive_error_string(zip.get()) : nullptr;
    return std::unexpected("cannot create " + path.string() + ": " + (text ? text : "cannot start the ZIP writer"));
  }
  auto xlsx = std::make_unique<XlsxRowWriter>(std::move(*fd), std::move(zip));
  if (auto ok = xlsx->start(); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = xlsx->write_row(header_row); !ok) return std::unexpected(std::move(ok.error()));
  return xlsx;
}

}  // namespace vantro::data_analysis
