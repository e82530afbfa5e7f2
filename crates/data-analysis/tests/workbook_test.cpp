// Workbooks: sheet choice, the used area, cell conversion, the caps, and the same table from xlsx, xls
// and ods copies made by a headless office suite.
#include <gtest/gtest.h>

#include <cstdlib>

#include "analysis_fixture.hpp"
#include "workbook.hpp"
#include "workbook_fixture.hpp"

namespace vantro::data_analysis {
namespace {

using testing::AnalysisTest;
using Workbooks = AnalysisTest;

// The header sits at C5: rows above and columns to the left are not part of the table.
const std::string kSalesRows =
    R"(<row r="5"><c r="C5" t="s"><v>0</v></c><c r="D5" t="inlineStr"><is><t>amount</t></is></c>)"
    R"(<c r="E5" t="s"><v>1</v></c><c r="F5" t="s"><v>4</v></c></row>)"
    R"(<row r="6"><c r="C6" t="s"><v>2</v></c><c r="D6"><v>10</v></c><c r="E6" s="1"><v>45123</v></c>)"
    R"(<c r="F6" t="s"><v>5</v></c></row>)"
    R"(<row r="7"><c r="C7" t="s"><v>3</v></c><c r="D7"><v>2.5</v></c><c r="E7" s="2"><v>45123.5</v></c></row>)"
    R"(<row r="8"><c r="C8" t="s"><v>2</v></c><c r="D8" t="str"><v> 7 </v></c><c r="F8" t="s"><v>6</v></c></row>)";
const std::vector<std::string> kShared = {"region", "day", "north", "south", "note", "007", "TRUE"};

const std::string kSalesAnswer = R"("columns":["region","amount","day","note"],"streamed":false,"preview":[)"
                                 R"({"region":"north","amount":10.0,"day":"45123","note":"007"},)"
                                 R"({"region":"south","amount":2.5,"day":"45123.5","note":null},)"
                                 R"({"region":"north","amount":7.0,"day":null,"note":true}]})";

TEST_F(Workbooks, XlsxSheetUsedAreaAndCells) {
  testing::write_xlsx(dir_.path() / "book.xlsx", kSalesRows, kShared);
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"book.xlsx"})"),
            R"({"operation":"inspect","format":"excel","sheets":["Sales","Other"],"selected_sheet":"Sales",)"
            R"("rows_scanned":3,"rows_after_filters":3,)" +
                kSalesAnswer);
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"book.xlsx","sheet":"sales"})"),
            "error: worksheet sales not found; available sheets: Sales, Other");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"book.xlsx","header_row":5})"),
            "error: header_row 5 is past the end of the sheet");
  EXPECT_NE(answer(R"({"operation":"inspect","path":"book.xlsx","sheet":"Other"})").find(R"("columns":["1"])"),
            std::string::npos);
  std::filesystem::copy_file(dir_.path() / "book.xlsx", dir_.path() / "BOOK.XLSX");
  EXPECT_NE(answer(R"({"operation":"inspect","path":"BOOK.XLSX"})").find(kSalesAnswer), std::string::npos);
  write("junk.xlsx", "not a zip");
  EXPECT_TRUE(answer(R"({"operation":"inspect","path":"junk.xlsx"})").starts_with("error: cannot open workbook "));
}

TEST_F(Workbooks, ErrorCellsAndEmptyRows) {
  testing::write_xlsx(dir_.path() / "e.xlsx",
                      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>v</t></is></c></row>)"
                      R"(<row r="2"><c r="A2" t="e"><v>#DIV/0!</v></c></row>)"
                      R"(<row r="4"><c r="A4" t="b"><v>0</v></c></row>)",
                      {});
  EXPECT_NE(answer(R"({"operation":"inspect","path":"e.xlsx"})")
                .find(R"("preview":[{"v":"#ERROR:Div0"},{"v":null},{"v":false}])"),
            std::string::npos);
}

// A workbook that expands past the byte or cell cap is refused, not loaded.
TEST_F(Workbooks, ExpandingWorkbooksAreRefused) {
  std::string rows;
  for (int r = 1; r <= 100; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 100; ++c) rows += "<c><v>1</v></c>";
    rows += "</row>";
  }
  const auto path = dir_.path() / "bomb.xlsx";
  testing::write_xlsx(path, rows, {});
  auto roomy = open_workbook(path, {.bytes = 1 << 20, .cells = 10000});
  ASSERT_TRUE(roomy) << roomy.error();
  auto all = (*roomy)->read_sheet(0);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->cells.size(), 10000u);
  auto few_cells = open_workbook(path, {.bytes = 1 << 20, .cells = 9999});
  ASSERT_TRUE(few_cells);
  EXPECT_EQ((*few_cells)->read_sheet(0).error(), "the sheet holds more than 9999 cells");
  auto few_bytes = open_workbook(path, {.bytes = 100000, .cells = 10000});
  ASSERT_TRUE(few_bytes);
  EXPECT_EQ((*few_bytes)->read_sheet(0).error(), "the workbook expands past 100000 bytes; it is refused");
}

// A damaged or crafted workbook fails with a message; nothing outside the archive is read.
TEST_F(Workbooks, DamagedAndCraftedPartsAreRefused) {
  testing::write_xlsx(dir_.path() / "dangling.xlsx",
                      R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"><c r="A2" t="s"><v>7</v></c></row>)",
                      {"name"});
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"dangling.xlsx"})"),
            "error: cannot read worksheet Sales: shared string 7 is not in the workbook's table of 1 strings");

  for (const std::string_view number : {"0", "1048577", "x"}) {
    testing::write_xlsx(
        dir_.path() / "far.xlsx",
        R"(<row r="1"><c><v>1</v></c></row><row r=")" + std::string(number) + R"("><c><v>2</v></c></row>)", {});
    EXPECT_EQ(answer(R"({"operation":"inspect","path":"far.xlsx"})"),
              "error: cannot read worksheet Sales: bad row number " + std::string(number));
  }

  write("outside.xml", testing::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
  testing::write_zip(
      dir_.path() / "climb.xlsx",
      {{"xl/workbook.xml",
        R"(<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Target="../../outside.xml"/></Relationships>)"}});
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"climb.xlsx"})"),
            "error: cannot read worksheet S: the sheet part xl/../../outside.xml is missing");
}

// A comment on a cell is not its value, and a repeat count past the sheet's edge (or past 64 bits) leaves
// the cells after it beyond the edge instead of wrapping back to the first columns.
TEST_F(Workbooks, OdsCommentsAndRepeatsKeepTheirPlaces) {
  auto text = [](const std::string& t, const std::string& extra = "") {
    return R"(<table:table-cell office:value-type="string")" + extra + "><text:p>" + t + "</text:p></table:table-cell>";
  };
  testing::write_ods(
      dir_.path() / "c.ods",
      testing::ods_content(
          "<table:table-row>" + text("name") + text("n") + "</table:table-row><table:table-row>" +
          R"(<table:table-cell office:value-type="string"><office:annotation><dc:creator xmlns:dc="dc">Bob</dc:creator>)"
          R"(<text:p>check this</text:p></office:annotation><text:p>Alice</text:p></table:table-cell>)" +
          text("1") + R"(<table:table-cell table:number-columns-repeated="18446744073709551615"/>)" + text("late") +
          "</table:table-row>"));
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"c.ods"})"),
            R"({"operation":"inspect","format":"excel","sheets":["S"],"selected_sheet":"S","rows_scanned":1,)"
            R"("rows_after_filters":1,"columns":["name","n"],"streamed":false,"preview":[{"name":"Alice","n":1.0}]})");

  // A table inside a cell is neither a sheet nor rows of the sheet around it.
  testing::write_ods(dir_.path() / "nested.ods",
                     testing::ods_content("<table:table-row>" + text("n") + "</table:table-row><table:table-row>" +
                                          R"(<table:table-cell office:value-type="float" office:value="1">)"
                                          R"(<table:table table:name="inner"><table:table-row>)" +
                                          text("9") + "</table:table-row></table:table></table:table-cell>" +
                                          "</table:table-row><table:table-row>" + text("2") + "</table:table-row>"));
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"nested.ods"})"),
            R"({"operation":"inspect","format":"excel","sheets":["S"],"selected_sheet":"S","rows_scanned":2,)"
            R"("rows_after_filters":2,"columns":["n"],"streamed":false,"preview":[{"n":1.0},{"n":2.0}]})");
}

// A binary workbook reads as its XML twin does: shared, inline and inline rich texts, integers and hundredths packed in
// RK numbers, doubles, dates by the cell format, booleans, errors, and the cached values of formulas.
TEST_F(Workbooks, XlsbSheetCellsAndDamage) {
  using testing::cell;
  using testing::f64;
  using testing::u32;
  using testing::wide;
  const std::string formula(6, '\1');  // the flags and the formula's tokens, not read
  auto row = [](std::uint32_t r) { return u32(r) + std::string(13, '\0'); };
  testing::Biff12 sheet;
  sheet.record(129, "")
      .record(145, "")
      .record(0, row(4))
      .record(7, cell(2) + u32(0))
      .record(6, cell(3) + wide(u"amount"))
      .record(6, cell(4) + wide(u"day"))
      .record(6, cell(5) + wide(u"flag"))
      .record(62, cell(6) + "\1" + wide(u"err") + u32(1) + u32(0))
      .record(0, row(5))
      .record(7, cell(2) + u32(1))
      .record(2, cell(3) + u32((10 << 2) | 2))
      .record(5, cell(4, 1) + f64(45123))
      .record(4, cell(5) + "\1")
      .record(3, cell(6) + "\x07")
      .record(0, row(6))
      .record(7, cell(2) + u32(2))
      .record(2, cell(3) + u32((250 << 2) | 3))
      .record(9, cell(4, 2) + f64(45123.5) + formula)
      .record(10, cell(5) + std::string(1, '\0') + formula)
      .record(8, cell(6) + wide(u"007") + formula)
      .record(0, row(7))
      .record(1, cell(2))
      .record(2, cell(3) + u32(0x3FF80000))
      .record(146, "")
      .record(130, "");
  testing::write_xlsb(dir_.path() / "book.xlsb", sheet.bytes, {u"region", u"north", u"\u00e9\xd83d\xde00"});
  const std::string preview = R"("columns":["region","amount","day","flag","err"],"streamed":false,"preview":[)"
                              R"({"region":"north","amount":10.0,"day":"45123","flag":true,"err":"#ERROR:Div0"},)"
                              R"({"region":"é😀","amount":2.5,"day":"45123.5","flag":false,"err":"007"},)"
                              R"({"region":null,"amount":1.5,"day":null,"flag":null,"err":null}]})";
  const std::string answer_of_book = answer(R"({"operation":"inspect","path":"book.xlsb"})");
  EXPECT_NE(answer_of_book.find(R"("sheets":["Sales","Other"],"selected_sheet":"Sales","rows_scanned":3)"),
            std::string::npos)
      << answer_of_book;
  EXPECT_NE(answer_of_book.find(preview), std::string::npos) << answer_of_book;
  EXPECT_NE(answer(R"({"operation":"inspect","path":"book.xlsb","sheet":"Other"})").find(R"("columns":["1"])"),
            std::string::npos);
  std::filesystem::copy_file(dir_.path() / "book.xlsb", dir_.path() / "BOOK.XLSB");
  EXPECT_NE(answer(R"({"operation":"inspect","path":"BOOK.XLSB"})").find(preview), std::string::npos);

  const std::pair<std::string, std::string> damaged[] = {
      {testing::Biff12().record(0, row(0)).record(7, cell(0) + u32(9)).bytes,
       "shared string 9 is not in the workbook's table of 3 strings"},
      {testing::Biff12().record(0, row(1048576)).bytes, "bad row number 1048577"},
      {testing::Biff12().record(0, row(0)).record(5, cell(0) + "\1\2").bytes, "a cell record is damaged"},
      {testing::Biff12().record(0, row(0)).record(62, cell(0) + "\1" + u32(4) + "ab").bytes,
       "a cell record is damaged"},
      {testing::Biff12().record(0, row(0)).bytes + "\x05\x7f\1", "the part ends inside a record"},
      {"\x80\x80\x80", "a record header is damaged"},
      {"\x01\xff\xff\xff\x7f", "a record of 268435455 bytes is longer than the reader takes"},
  };
  for (const auto& [part, message] : damaged) {
    testing::write_xlsb(dir_.path() / "bad.xlsb", part, {u"a", u"b", u"c"});
    EXPECT_EQ(answer(R"({"operation":"inspect","path":"bad.xlsb"})"), "error: cannot read worksheet Sales: " + message);
  }
}

bool convert(const std::filesystem::path& dir, const std::string& source, const std::string& format) {
  const std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                              "' soffice --headless --norestore --convert-to " + format + " '" + source +
                              "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST_F(Workbooks, XlsAndOdsCopiesReadAlike) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "soffice is not installed";
  testing::write_xlsx(dir_.path() / "book.xlsx", kSalesRows, kShared);
  ASSERT_TRUE(convert(dir_.path(), "book.xlsx", "xls"));
  ASSERT_TRUE(convert(dir_.path(), "book.xlsx", "ods"));
  const std::string profile = R"(","columns":["region","amount"]})";
  const std::string expected = answer(R"({"operation":"profile","path":"book.xlsx)" + profile);
  EXPECT_EQ(answer(R"({"operation":"profile","path":"book.xls)" + profile), expected);
  EXPECT_EQ(answer(R"({"operation":"profile","path":"book.ods)" + profile), expected);
  const std::string xls = answer(R"({"operation":"inspect","path":"book.xls"})");
  EXPECT_NE(xls.find(R"("sheets":["Sales","Other"],"selected_sheet":"Sales")"), std::string::npos) << xls;
  EXPECT_NE(xls.find(R"({"region":"south","amount":2.5,"day":"45123.5")"), std::string::npos) << xls;

  // A workbook stream past the small-stream size lives in the file's own sectors.
  std::string rows = "n\n";
  for (int i = 0; i < 3000; ++i) rows += std::to_string(i) + "\n";
  write("long.csv", rows);
  ASSERT_TRUE(convert(dir_.path(), "long.csv", "xls"));
  EXPECT_NE(answer(R"({"operation":"inspect","path":"long.xls"})").find(R"("rows_scanned":3000)"), std::string::npos);

  // Sheets that claim 65,536 rows of 256 columns each: FreeXL would make room for every such cell.
  std::ifstream in(dir_.path() / "book.xls", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  int patched = 0;
  for (std::size_t at = 0; (at = bytes.find(std::string("\x00\x02\x0e\x00", 4), at)) != std::string::npos; at += 4) {
    bytes.replace(at + 4, 12, std::string("\0\0\0\0\0\0\1\0\0\0\0\1", 12));
    ++patched;
  }
  ASSERT_EQ(patched, 2);
  write("claims.xls", bytes);
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"claims.xls"})"),
            "error: cannot open workbook " + (dir_.path() / "claims.xls").string() +
                ": the sheets declare 33554432 cells; reading them needs more than 256 MiB of memory (the per-call "
                "limit)");
}

// The export opens in the office suite with the same cells.
TEST_F(Workbooks, ExportedWorkbookOpensInTheOfficeSuite) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "soffice is not installed";
  write("d.csv", "name,n,flag\n\"a, b\",2,TRUE\nc,0.5,\n");
  auto out = run(R"({"operation":"transform","path":"d.csv","output_format":"xlsx"})");
  ASSERT_TRUE(out) << out.error();
  std::filesystem::copy_file(output(), dir_.path() / "export.xlsx");
  ASSERT_TRUE(convert(dir_.path(), "export.xlsx", "csv"));
  std::ifstream in(dir_.path() / "export.csv");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "name,n,flag\n\"a, b\",2,TRUE\nc,0.5,\n");
}

}  // namespace
}  // namespace vantro::data_analysis
