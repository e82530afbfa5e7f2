#pragma once
// Writes small XLSX workbooks for the tests: given entry texts, zipped with libarchive.

#include <archive.h>
#include <archive_entry.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vantro::data_analysis::testing {

// `options` are libarchive's writer options ("zip:compression=store"), none by default.
inline void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& parts,
                      const char* options = nullptr) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (options != nullptr) archive_write_set_options(a, options);
  archive_write_open_filename(a, path.c_str());
  for (const auto& [name, text] : parts) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(text.size()));
    archive_write_header(a, e);
    archive_write_data(a, text.data(), text.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

inline std::string sheet_xml(const std::string& rows) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         rows + "</sheetData></worksheet>";
}

// A workbook with the sheets "Sales" (the given rows) and "Other", shared strings and two date styles.
inline void write_xlsx(const std::filesystem::path& path, const std::string& sales_rows,
                       const std::vector<std::string>& shared) {
  std::string sst = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  for (const std::string& s : shared) sst += "<si><t>" + s + "</t></si>";
  sst += "</sst>";
  write_zip(path, {{"[Content_Types].xml",
                    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)"},
                   {"_rels/.rels",
                    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
                   {"xl/workbook.xml",
                    R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sales" sheetId="1" r:id="rId1"/><sheet name="Other" sheetId="2" r:id="rId2"/></sheets></workbook>)"},
                   {"xl/_rels/workbook.xml.rels",
                    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet2.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)"},
                   {"xl/styles.xml",
                    R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd\ hh:mm"/></numFmts><fonts count="1"><font/></fonts><fills count="1"><fill/></fills><borders count="1"><border/></borders><cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/><xf numFmtId="164" applyNumberFormat="1"/></cellXfs></styleSheet>)"},
                   {"xl/sharedStrings.xml", sst},
                   {"xl/worksheets/sheet1.xml", sheet_xml(sales_rows)},
                   {"xl/worksheets/sheet2.xml", sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")}});
}

inline std::string ods_content(const std::string& rows) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet><table:table table:name="S">)" +
         rows + "</table:table></office:spreadsheet></office:body></office:document-content>";
}

// An ODS package holding only its content part.
inline void write_ods(const std::filesystem::path& path, const std::string& content) {
  write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

// Binary workbook parts: records of a type and a length, each written 7 bits a byte, then the body.
struct Biff12 {
  std::string bytes;

  Biff12& record(std::uint32_t type, const std::string& body) {
    auto number = [this](std::uint32_t n) {
      do {
        const auto low = static_cast<char>(n & 0x7F);
        n >>= 7;
        bytes.push_back(n ? static_cast<char>(low | 0x80) : low);
      } while (n);
    };
    number(type);
    number(static_cast<std::uint32_t>(body.size()));
    bytes += body;
    return *this;
  }
};

inline std::string le(std::uint64_t value, int size) {
  std::string out;
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}
inline std::string u32(std::uint32_t v) { return le(v, 4); }
inline std::string u16(std::uint16_t v) { return le(v, 2); }
inline std::string f64(double v) { return le(std::bit_cast<std::uint64_t>(v), 8); }
// A length-prefixed UTF-16LE text of code units.
inline std::string wide(const std::u16string& text) {
  std::string out = u32(static_cast<std::uint32_t>(text.size()));
  for (char16_t c : text) out += u16(c);
  return out;
}
// The column and style that open every cell record.
inline std::string cell(std::uint32_t col, std::uint32_t style = 0) { return u32(col) + u32(style); }

// An XLSB package: the sheets "Sales" (the given sheet part) and "Other", the given shared strings, and the
// cell formats 0 (general), 1 (a built-in date) and 2 (a custom date-time), behind a style format that is
// a date too and must not count.
inline void write_xlsb(const std::filesystem::path& path, const std::string& sales,
                       const std::vector<std::u16string>& shared) {
  Biff12 workbook;
  workbook.record(131, "")
      .record(156, u32(0) + u32(1) + wide(u"rId1") + wide(u"Sales"))
      .record(156, u32(0) + u32(2) + wide(u"rId2") + wide(u"Other"))
      .record(132, "");
  Biff12 strings;
  strings.record(159, u32(static_cast<std::uint32_t>(shared.size())) + u32(static_cast<std::uint32_t>(shared.size())));
  for (const std::u16string& s : shared) strings.record(19, std::string(1, '\0') + wide(s));
  strings.record(160, "");
  const std::string xf_tail(20, '\0');
  Biff12 styles;
  styles.record(44, u16(164) + wide(u"yyyy\\-mm\\-dd\\ hh:mm"))
      .record(626, u32(1))
      .record(47, u16(0xFFFF) + u16(14) + xf_tail)
      .record(627, "")
      .record(617, u32(3))
      .record(47, u16(0) + u16(0) + xf_tail)
      .record(47, u16(0) + u16(14) + xf_tail)
      .record(47, u16(0) + u16(164) + xf_tail)
      .record(618, "");
  Biff12 other;
  other.record(145, "")
      .record(0, u32(0) + std::string(13, '\0'))
      .record(2, cell(0) + u32((1 << 2) | 2))
      .record(146, "");
  write_zip(
      path,
      {{"[Content_Types].xml", "<Types/>"},
       {"xl/workbook.bin", workbook.bytes},
       {"xl/_rels/workbook.bin.rels",
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.bin"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet2.bin"/></Relationships>)"},
       {"xl/sharedStrings.bin", strings.bytes},
       {"xl/styles.bin", styles.bytes},
       {"xl/worksheets/sheet1.bin", sales},
       {"xl/worksheets/sheet2.bin", other.bytes}});
}

}  // namespace vantro::data_analysis::testing
