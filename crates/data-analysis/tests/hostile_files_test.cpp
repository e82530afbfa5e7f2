// Hostile files through data_analyze: each is refused with a clear message (or read) while the call holds
// no more than the readers' stated memory budget, measured at the allocator.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "allocation_meter.hpp"
#include "vantro/data_analysis/tool.hpp"
#include "vantro/testing/tool_fixture.hpp"
#include "workbook_fixture.hpp"

namespace vantro::data_analysis {
namespace {

using testing::ods_content;
using testing::sheet_xml;
using testing::write_ods;

// The readers keep at most 256 MiB of table data, and a sort at most 256 MiB of rows; a call adds its
// fixed buffers (a 1 MiB read buffer, a record of at most 16 MiB) to whichever it fills.
constexpr std::uint64_t kStatedBudget = 256ULL << 20;
constexpr std::uint64_t kFixedBuffers = 64ULL << 20;

const std::string kMiB(1 << 20, 'x');

std::string numbered(const std::string& pattern, int from, int to) {
  std::string out;
  for (int r = from; r <= to; ++r) {
    std::string row = pattern;
    for (std::size_t at; (at = row.find('#')) != std::string::npos;) row.replace(at, 1, std::to_string(r));
    out += row;
  }
  return out;
}

// An XLSX whose sheet XML is streamed in from `chunks` calls of `chunk`, so the file on disk stays small
// however far the sheet expands.
void write_streamed_xlsx(const std::filesystem::path& path, const std::string& head, const std::string& chunk,
                         std::uint64_t chunks, const std::string& tail,
                         const std::string& part = "xl/worksheets/sheet1.xml") {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression-level=1");
  archive_write_open_filename(a, path.c_str());
  auto entry = [&](const std::string& name, std::uint64_t size, const std::function<void()>& body) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    archive_write_header(a, e);
    body();
    archive_entry_free(e);
  };
  const std::string workbook =
      R"(<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  const std::string rels = R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)";
  if (part != "xl/workbook.xml")
    entry("xl/workbook.xml", workbook.size(), [&] { archive_write_data(a, workbook.data(), workbook.size()); });
  entry("xl/_rels/workbook.xml.rels", rels.size(), [&] { archive_write_data(a, rels.data(), rels.size()); });
  entry(part, head.size() + chunk.size() * chunks + tail.size(), [&] {
    archive_write_data(a, head.data(), head.size());
    for (std::uint64_t i = 0; i < chunks; ++i) archive_write_data(a, chunk.data(), chunk.size());
    archive_write_data(a, tail.data(), tail.size());
  });
  archive_write_close(a);
  archive_write_free(a);
}

// A workbook whose every part says it is LZMA-compressed (method 14): the parts are stored, and only
// their headers are changed, so the file is refused before any part is unpacked.
void write_lzma_xlsx(const std::filesystem::path& path) {
  testing::write_zip(path, {{"xl/workbook.xml", R"(<workbook><sheets><sheet name="S"/></sheets></workbook>)"}},
                     "zip:compression=store");
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (const auto& [signature, method_at] : {std::pair{std::string("PK\x03\x04"), 8}, {std::string("PK\x01\x02"), 10}})
    for (std::size_t at = 0; (at = bytes.find(signature, at)) != std::string::npos; at += 4) bytes[at + method_at] = 14;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Entities that double ten times over: a few hundred bytes that would expand to gigabytes.
std::string laughs(const std::string& root) {
  std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE " + root + " [<!ENTITY l0 \"" + kMiB.substr(0, 1000) + "\">";
  for (int i = 1; i <= 20; ++i)
    dtd += "<!ENTITY l" + std::to_string(i) + " \"&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";\">";
  return dtd + "]>";
}

// A sparse file under the header "a,b": `records` lines of a short key and a field of `width` NUL bytes.
void write_sparse_csv(const std::filesystem::path& path, int records, off_t width) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "a,b\n", 4), 4);
  for (int i = 0; i < records; ++i) {
    ASSERT_EQ(::write(fd, "k,", 2), 2);
    ASSERT_GE(::lseek(fd, width, SEEK_CUR), 0);
    ASSERT_EQ(::write(fd, "\n", 1), 1);
  }
  ::close(fd);
}

// A sparse file under the header "a": `records` distinct lines, each `width` NUL bytes and its number.
void write_distinct_csv(const std::filesystem::path& path, int records, off_t width) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "a\n", 2), 2);
  for (int i = 0; i < records; ++i) {
    ASSERT_GE(::lseek(fd, width, SEEK_CUR), 0);
    const std::string tail = std::to_string(i) + "\n";
    ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  }
  ::close(fd);
}

struct Hostile {
  std::string name;
  std::string file;
  std::function<void(const std::filesystem::path&)> make;
  std::string request;   // the members after "path"
  std::string expected;  // part of the failure text; empty when the file must be read
};

std::vector<Hostile> hostile_files() {
  const std::string profile = R"("operation":"profile")";
  return {
      {"one shared string named by 2000 cells", "shared.xlsx",
       [](const std::filesystem::path& p) {
         testing::write_xlsx(p,
                             R"(<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>)" +
                                 numbered(R"(<row r="#"><c r="A#" t="s"><v>0</v></c></row>)", 2, 2001),
                             {kMiB});
       },
       profile, "reading the sheet needs more than 256 MiB of memory (the per-call limit)"},
      {"one shared string named by 2000 cells of an XLSB", "shared.xlsb",
       [](const std::filesystem::path& p) {
         testing::Biff12 sheet;
         sheet.record(0, testing::u32(0) + std::string(13, '\0')).record(6, testing::cell(0) + testing::wide(u"h"));
         for (std::uint32_t r = 1; r <= 2000; ++r)
           sheet.record(0, testing::u32(r) + std::string(13, '\0')).record(7, testing::cell(0) + testing::u32(0));
         testing::write_xlsb(p, sheet.bytes, {std::u16string(1 << 20, u'x')});
       },
       profile, "reading the sheet needs more than 256 MiB of memory (the per-call limit)"},
      {"an ODS text cell repeated across the sheet", "repeat.ods",
       [](const std::filesystem::path& p) {
         write_ods(
             p,
             ods_content(
                 R"(<table:table-row><table:table-cell office:value-type="string"><text:p>h</text:p></table:table-cell></table:table-row>)"
                 R"(<table:table-row><table:table-cell table:number-columns-repeated="16384" office:value-type="string"><text:p>)" +
                 kMiB + "</text:p></table:table-cell></table:table-row>"));
       },
       profile, "reading the sheet needs more than 256 MiB of memory (the per-call limit)"},
      {"an ODS row repeat that overflows", "overflow.ods",
       [](const std::filesystem::path& p) {
         write_ods(p, ods_content(R"(<table:table-row table:number-rows-repeated="4611686018427387905">)"
                                  R"(<table:table-cell office:value-type="float" office:value="1"/>)"
                                  R"(<table:table-cell office:value-type="float" office:value="2"/>)"
                                  R"(<table:table-cell office:value-type="float" office:value="3"/>)"
                                  R"(<table:table-cell office:value-type="float" office:value="4"/>)"
                                  "</table:table-row>"));
       },
       profile, "the sheet holds more than 2000000 cells"},
      {"an XLSX zip bomb", "bomb.xlsx",
       [](const std::filesystem::path& p) {
         write_streamed_xlsx(p, sheet_xml("").substr(0, sheet_xml("").find("</sheetData>")), std::string(1 << 20, ' '),
                             1030, "</sheetData></worksheet>");
       },
       profile, "the workbook expands past 1073741824 bytes"},
      {"an XLSX attribute of 64 MiB", "attribute.xlsx",
       [](const std::filesystem::path& p) {
         const std::string open = sheet_xml("").substr(0, sheet_xml("").find("</sheetData>"));
         write_streamed_xlsx(p, open + R"(<row r="1"><c r="A1" t="inlineStr" x=")", std::string(1 << 20, 'a'), 64,
                             R"("><is><t>h</t></is></c></row></sheetData></worksheet>)");
       },
       profile, "an XML token is longer than 16 MiB"},
      {"an XLSX listing 10 million sheets", "sheets.xlsx",
       [](const std::filesystem::path& p) {
         std::string sheets;
         for (int i = 0; i < 10000; ++i) sheets += R"(<sheet name="s" sheetId="1" r:id="rId1"/>)";
         write_streamed_xlsx(p, R"(<workbook xmlns:r="r"><sheets>)", sheets, 1000, "</sheets></workbook>",
                             "xl/workbook.xml");
       },
       profile, "reading the sheet list needs more than 256 MiB of memory (the per-call limit)"},
      {"an XLSX sheet of 12 million open elements", "deep.xlsx",
       [](const std::filesystem::path& p) {
         std::string open;
         for (int i = 0; i < 1'000'000; ++i) open += "<a>";
         write_streamed_xlsx(p, sheet_xml("").substr(0, sheet_xml("").find("</sheetData>")), open, 12, "");
       },
       profile, "reading the XML needs more than 256 MiB of memory (the per-call limit)"},
      {"an ODS of 12 million open elements", "deep.ods",
       [](const std::filesystem::path& p) {
         std::string deep;
         for (int i = 0; i < 12'000'000; ++i) deep += "<a>";
         write_ods(p, ods_content(deep));
       },
       profile, "reading the XML needs more than 256 MiB of memory (the per-call limit)"},
      {"an XLSX of LZMA parts", "lzma.xlsx", write_lzma_xlsx, profile,
       "the workbook part xl/workbook.xml is compressed as ZIP"},
      {"an XLSX of 5 million custom number formats", "formats.xlsx",
       [](const std::filesystem::path& p) {
         std::string formats = "<styleSheet><numFmts>";
         for (int i = 0; i < 5'000'000; ++i)
           formats += R"(<numFmt numFmtId=")" + std::to_string(i) + R"(" formatCode=""/>)";
         write_streamed_xlsx(p, formats, "", 0, "</numFmts></styleSheet>", "xl/styles.xml");
       },
       profile, "reading the styles needs more than 256 MiB of memory (the per-call limit)"},
      {"billion laughs in an XLSX", "laughs.xlsx",
       [](const std::filesystem::path& p) {
         testing::write_zip(p,
                            {{"xl/workbook.xml",
                              laughs("workbook") + R"(<workbook><sheets><sheet name="&l20;"/></sheets></workbook>)"}});
       },
       profile, "amplification"},
      {"billion laughs in an ODS", "laughs.ods",
       [](const std::filesystem::path& p) {
         write_ods(p, laughs("office:document-content") +
                          ods_content("<table:table-row><table:table-cell office:value-type=\"string\"><text:p>&l20;"
                                      "</text:p></table:table-cell></table:table-row>")
                              .substr(std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)").size()));
       },
       profile, "amplification"},
      {"a CSV header of 10 million columns", "wide.csv",
       [](const std::filesystem::path& p) { std::ofstream(p) << std::string(9'999'999, ',') << "\n1\n"; }, profile,
       "dataset has 10000000 columns; the per-call limit is 512"},
      {"a row of 16 million fields under a two-column header", "long.csv",
       [](const std::filesystem::path& p) { std::ofstream(p) << "a,b\n1,2" << std::string(16'000'000, ',') << "\n"; },
       profile, ""},
      {"a sparse CSV of 4 GiB", "sparse.csv",
       [](const std::filesystem::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
         ::close(fd);
       },
       profile, "cannot read header row: record 1 is longer than 16777216 bytes"},
      {"a sort with a huge limit over 600 rows of 1 MiB", "rows.csv",
       [](const std::filesystem::path& p) { write_sparse_csv(p, 600, 1 << 20); },
       R"("operation":"transform","sort":[{"column":"a"}],"limit":1000000000000000)",
       "MiB of memory; lower the limit, keep fewer columns, or drop sort to stream the whole table"},
      {"groups of 400 distinct keys of 1 MiB", "keys.csv",
       [](const std::filesystem::path& p) { write_distinct_csv(p, 400, 1 << 20); },
       R"("operation":"aggregate","group_by":["a"],"aggregations":[{"function":"count"}])",
       "the groups need more than 256 MiB of memory for their keys"},
      {"a preview of 20 records of 16 MiB", "records.csv",
       [](const std::filesystem::path& p) { write_distinct_csv(p, 20, (16 << 20) - 16); }, R"("operation":"inspect")",
       ""},
      {"a profile of 400 distinct texts of 1 MiB", "texts.csv",
       [](const std::filesystem::path& p) { write_distinct_csv(p, 400, 1 << 20); }, profile, ""},
  };
}

class HostileFiles : public tool_api::testing::ToolFixture<data_analysis_tools> {};

TEST_F(HostileFiles, AreRefusedWithinTheMemoryBudget) {
  for (const Hostile& h : hostile_files()) {
    SCOPED_TRACE(h.name);
    const auto path = root_ / h.file;
    h.make(path);
    const std::uint64_t before = testing::live_bytes();
    testing::reset_peak();
    const auto out = call("data_analyze", R"({"path":")" + path.string() + R"(",)" + h.request + "}");
    const std::uint64_t used = testing::peak_bytes() - before;
    const std::string text = text_of(out);
    if (h.expected.empty()) {
      EXPECT_EQ(out.outcome, tool_api::ToolOutcome::Ok) << text;
    } else {
      EXPECT_EQ(out.outcome, tool_api::ToolOutcome::Failed) << text;
      EXPECT_NE(text.find(h.expected), std::string::npos) << text;
    }
    EXPECT_LE(used, kStatedBudget + kFixedBuffers) << "peak " << (used >> 20) << " MiB";
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace vantro::data_analysis
