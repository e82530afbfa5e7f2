// transform: the rows or groups written as CSV or as the minimal workbook, read back entry by entry.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "analysis_fixture.hpp"
#include "row_writer.hpp"

namespace vantro::data_analysis {
namespace {

using testing::AnalysisTest;
using Transform = AnalysisTest;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Entry names and texts of a ZIP archive, in archive order.
std::vector<std::pair<std::string, std::string>> entries(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK) {
    ADD_FAILURE() << archive_error_string(a);
    archive_read_free(a);
    return out;
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string text;
    char buf[4096];
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    out.emplace_back(archive_entry_pathname(entry), std::move(text));
  }
  archive_read_free(a);
  return out;
}

TEST_F(Transform, CsvRowsProjectedSortedAndLimited) {
  write("d.csv", "a,b,c\n1,\"x,y\",true\n2,\"line\nbreak\",\n3,\"say \"\"hi\"\"\",0.1\n");
  EXPECT_EQ(answer(R"({"operation":"transform","path":"d.csv","columns":["c","a","c"]})"),
            R"({"operation":"transform","input_rows":3,"rows_scanned":3,"output_rows":3,"available_rows":3,)"
            R"("columns":["c","a","c"],"output_format":"csv","result_truncated":false})");
  EXPECT_EQ(slurp(output()), "c,a,c\ntrue,1,true\n,2,\n0.1,3,0.1\n");
  EXPECT_EQ(
      answer(R"({"operation":"transform","path":"d.csv","columns":["b"],"sort":[{"column":"b","ascending":false}],)"
             R"("limit":2})"),
      R"({"operation":"transform","input_rows":3,"rows_scanned":3,"output_rows":2,"available_rows":3,)"
      R"("columns":["b"],"output_format":"csv","result_truncated":true})");
  EXPECT_EQ(slurp(output()), "b\n\"x,y\"\n\"say \"\"hi\"\"\"\n");
  EXPECT_EQ(answer(R"({"operation":"transform","path":"d.csv","columns":["a"],"sort":[{"column":"b"}]})"),
            "error: column b not found; available columns: a");
}

TEST_F(Transform, GroupsAndEmptySelections) {
  write("d.csv", "k,v\na,1\nb,2\na,3\n");
  EXPECT_EQ(answer(R"({"operation":"transform","path":"d.csv","aggregations":[{"function":"count"}],"columns":["v"]})"),
            R"({"operation":"transform","input_rows":3,"rows_scanned":3,"output_rows":1,"available_rows":1,)"
            R"("columns":["count_rows"],"output_format":"csv","result_truncated":false})");
  EXPECT_EQ(slurp(output()), "count_rows\n3\n");
  ASSERT_TRUE(
      run(R"({"operation":"transform","path":"d.csv","group_by":["k"],)"
          R"("aggregations":[{"function":"sum","column":"v"}],"sort":[{"column":"sum_v","ascending":false}]})"));
  EXPECT_EQ(slurp(output()), "k,sum_v\na,4\nb,2\n");
  ASSERT_TRUE(
      run(R"({"operation":"transform","path":"d.csv","filters":[{"column":"k","operator":"eq","value":"z"}]})"));
  EXPECT_EQ(slurp(output()), "k,v\n");
  write("e.csv", "only\n\"\"\nx\n");
  ASSERT_TRUE(run(R"({"operation":"transform","path":"e.csv"})"));
  EXPECT_EQ(slurp(output()), "only\n\"\"\nx\n");
  // A header of one empty name is written quoted: a blank first line would read back as no header at all.
  ASSERT_TRUE(run(R"({"operation":"transform","path":"d.csv","aggregations":[{"function":"count","as":""}]})"));
  EXPECT_EQ(slurp(output()), "\"\"\n3\n");
}

TEST_F(Transform, WorkbookPartsToTheByte) {
  std::vector<std::size_t> sizes;
  for (const auto& part : fixed_workbook_parts()) sizes.push_back(part.text.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{563, 298, 288, 299}));
  EXPECT_EQ(sheet_opening_text().size(), 144u);
  EXPECT_EQ(sheet_closing_text(), "</sheetData></worksheet>");
  EXPECT_EQ(column_letters(1), "A");
  EXPECT_EQ(column_letters(26), "Z");
  EXPECT_EQ(column_letters(27), "AA");
  EXPECT_EQ(column_letters(702), "ZZ");
  EXPECT_EQ(column_letters(703), "AAA");

  write("d.csv", "t,n,b,e\n a<b & c ,2,TRUE,\nx,0.1,false,1\n");
  auto out = run(R"({"operation":"transform","path":"d.csv","output_format":"xlsx"})");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->file->name, "data-analysis.xlsx");
  EXPECT_EQ(out->file->mime, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  auto parts = entries(output());
  ASSERT_EQ(parts.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(parts[i].first, fixed_workbook_parts()[i].name);
    EXPECT_EQ(parts[i].second, fixed_workbook_parts()[i].text);
  }
  EXPECT_EQ(parts[4].first, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(parts[4].second,
            std::string(sheet_opening_text()) +
                R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">t</t></is></c>)"
                R"(<c r="B1" t="inlineStr"><is><t xml:space="preserve">n</t></is></c>)"
                R"(<c r="C1" t="inlineStr"><is><t xml:space="preserve">b</t></is></c>)"
                R"(<c r="D1" t="inlineStr"><is><t xml:space="preserve">e</t></is></c></row>)"
                R"(<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve"> a&lt;b &amp; c </t></is></c>)"
                R"(<c r="B2"><v>2</v></c><c r="C2" t="b"><v>1</v></c></row>)"
                R"(<row r="3"><c r="A3" t="inlineStr"><is><t xml:space="preserve">x</t></is></c>)"
                R"(<c r="B3"><v>0.1</v></c><c r="C3" t="b"><v>0</v></c><c r="D3"><v>1</v></c></row>)" +
                std::string(sheet_closing_text()));
}

// A sheet holds 1,048,576 rows and 32,767 characters per cell: longer texts are cut, further rows left out
// and reported as truncated.
TEST_F(Transform, WorkbookLimitsOfASheet) {
  write("long.csv", "t\n" + std::string(40000, 'x') + "\n");
  ASSERT_TRUE(run(R"({"operation":"transform","path":"long.csv","output_format":"xlsx"})"));
  const std::string sheet = entries(output()).back().second;
  EXPECT_NE(sheet.find(">" + std::string(32767, 'x') + "</t>"), std::string::npos);
  EXPECT_EQ(sheet.find(std::string(32768, 'x')), std::string::npos);

  std::string rows = "n\n";
  for (int i = 0; i < 1048576; ++i) rows += "1\n";
  write("tall.csv", rows);
  EXPECT_EQ(answer(R"({"operation":"transform","path":"tall.csv","output_format":"xlsx"})"),
            R"({"operation":"transform","input_rows":1048576,"rows_scanned":1048576,"output_rows":1048575,)"
            R"("available_rows":1048576,"columns":["n"],"output_format":"xlsx","result_truncated":true})");
  EXPECT_EQ(answer(R"({"operation":"transform","path":"tall.csv"})"),
            R"({"operation":"transform","input_rows":1048576,"rows_scanned":1048576,"output_rows":1048576,)"
            R"("available_rows":1048576,"columns":["n"],"output_format":"csv","result_truncated":false})");
}

TEST_F(Transform, CancelledTransformFails) {
  write("d.csv", "a\n1\n");
  stop_.request_stop();
  EXPECT_EQ(answer(R"({"operation":"transform","path":"d.csv"})"), "error: data analysis cancelled");
}

}  // namespace
}  // namespace vantro::data_analysis
