// The delimited reader's settings, opening a table, header names and extensions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "analysis_fixture.hpp"
#include "vantro/data_analysis/csv_reader.hpp"
#include "vantro/data_analysis/table.hpp"

namespace vantro::data_analysis {
namespace {

using testing::AnalysisTest;
using TableTest = AnalysisTest;

std::vector<std::vector<std::string>> records_of(const std::filesystem::path& path, char delimiter = ',') {
  auto reader = CsvReader::open(path, delimiter);
  EXPECT_TRUE(reader) << (reader ? "" : reader.error());
  std::vector<std::vector<std::string>> out;
  if (!reader) return out;
  std::vector<std::string_view> fields;
  for (;;) {
    auto more = reader->next(fields);
    EXPECT_TRUE(more) << (more ? "" : more.error());
    if (!more || !*more) return out;
    out.emplace_back(fields.begin(), fields.end());
  }
}

TEST_F(TableTest, ReaderSettings) {
  using R = std::vector<std::vector<std::string>>;
  const std::vector<std::pair<std::string, R>> cases = {
      {"\xEF\xBB\xBF"
       "a,b\r\n1,2\r\n",
       R{{"a", "b"}, {"1", "2"}}},
      {"a\rb\nc\r\n\r\n\nd", R{{"a"}, {"b"}, {"c"}, {"d"}}},
      {"\"x,y\",\"say \"\"hi\"\"\"\n", R{{"x,y", "say \"hi\""}}},
      {"\"line\nbreak\",2\n", R{{"line\nbreak", "2"}}},
      {"\"a\"b\"c\",d\n", R{{"ab\"c\"", "d"}}},
      {"mid\"quote,x\n", R{{"mid\"quote", "x"}}},
      {"a,,\n\"\"\n", R{{"a", "", ""}, {""}}},
      {"1,2\n1,2,3,4\n", R{{"1", "2"}, {"1", "2", "3", "4"}}},
      {" a \\,b\n", R{{" a \\", "b"}}},
      {"\"open,\nend", R{{"open,\nend"}}},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(records_of(write("r.csv", bytes)), expected);
  }
  EXPECT_EQ(records_of(write("t.tsv", "a\tb,c\n"), '\t'), (R{{"a", "b,c"}}));
}

TEST_F(TableTest, RecordsSpanningReadBuffers) {
  std::string big(3 << 20, 'x');
  const std::string text = "h\n\"" + big + "\"\"q\"\n" + big + ",y\n";
  auto records = records_of(write("big.csv", text));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1][0], big + "\"q");
  EXPECT_EQ(records[2], (std::vector<std::string>{big, "y"}));
}

TEST_F(TableTest, OpeningAndItsFailures) {
  write("empty.csv", "");
  write("one.csv", "a,b\n");
  write("bad.csv", "a,b\n1,\xff\n");
  write("badhead.csv", "a,\xc3\n");
  // Two halves of a character in two fields are two bad fields, not one character.
  write("split.csv", "a,b\n\xc3,\xa9\n");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"empty.csv"})"), "error: data file is empty");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"one.csv","header_row":3})"),
            "error: header_row 3 is past the end of the file");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"one.csv","header_row":2})"), "error: data file is empty");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"bad.csv"})"),
            "error: cannot read row: invalid UTF-8 in field 2 of record 2");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"split.csv"})"),
            "error: cannot read row: invalid UTF-8 in field 1 of record 2");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"badhead.csv"})"),
            "error: cannot read header row: invalid UTF-8 in field 2 of record 1");
  EXPECT_TRUE(answer(R"({"operation":"inspect","path":"missing.csv"})").starts_with("error: cannot open "));
}

// A file that would never end, or a record that would fill memory, fails the read with a message.
TEST_F(TableTest, RecordsAndFilesWithoutEndAreRefused) {
  const std::string huge(kMaxRecordBytes + 1, 'x');
  write("line.csv", "a,b\n1," + huge + "\n");
  write("quote.csv", "a,b\n\"never closed," + huge);
  write("head.csv", huge + "\n1\n");
  const std::string limit = std::to_string(kMaxRecordBytes);
  EXPECT_EQ(answer(R"({"operation":"profile","path":"line.csv"})"),
            "error: cannot read row: record 2 is longer than " + limit + " bytes");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"quote.csv"})"),
            "error: cannot read row: record 2 is longer than " + limit + " bytes");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"head.csv"})"),
            "error: cannot read header row: record 1 is longer than " + limit + " bytes");
  // Wide records are cut to the header; NUL is an ordinary character.
  std::string wide("a,b\n\0x", 6);
  for (int i = 0; i < 50000; ++i) wide += ",1";
  write("wide.csv", wide + "\n");
  EXPECT_NE(answer(R"({"operation":"inspect","path":"wide.csv"})").find(R"("preview":[{"a":"\u0000x","b":1.0}])"),
            std::string::npos);
  std::string header;
  for (int i = 0; i < 50000; ++i) header.append("c").append(std::to_string(i)).append(",");
  write("wide_header.csv", header + "\n");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"wide_header.csv"})"),
            "error: dataset has 50001 columns; the per-call limit is 512");
  // A record just at the limit is still read.
  write("edge.csv", "a\n" + huge.substr(1) + "\n");
  EXPECT_NE(answer(R"({"operation":"profile","path":"edge.csv"})").find(R"("rows_scanned":1)"), std::string::npos);

  const auto fifo = dir_.path() / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero"), dir_.path()}) {
    auto reader = CsvReader::open(path, ',');
    ASSERT_FALSE(reader) << path;
    EXPECT_EQ(reader.error(), "cannot open " + path.string() + ": not a regular file");
  }
}

// Records ending at CR alone, or at CR before one LF far ahead: each byte is searched for a line end about
// once, not once per record before it in the buffer.
TEST_F(TableTest, LineEndsAreSearchedOnce) {
  std::string body;
  for (int i = 0; i < 500'000; ++i) body += "1,2\r";
  for (const std::string& text : {"a,b\r" + body, "a,b\r" + body + "3,4\n"}) {
    write("cr.csv", text);
    auto reader = CsvReader::open(dir_.path() / "cr.csv", ',');
    ASSERT_TRUE(reader);
    std::vector<std::string_view> fields;
    std::uint64_t records = 0;
    while (reader->next(fields).value_or(false)) ++records;
    EXPECT_EQ(records, text.ends_with("\n") ? 500'002U : 500'001U);
    EXPECT_LE(reader->line_search_bytes(), 2 * text.size());
  }
}

TEST_F(TableTest, RowsArePaddedAndCut) {
  write("r.csv", "a,b,c\n1,2\n1,2,3,4\n007,1.50,TRUE\n");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"r.csv"})"),
            R"({"operation":"inspect","format":"csv","sheets":[],"selected_sheet":null,"rows_scanned":3,)"
            R"("rows_after_filters":3,"columns":["a","b","c"],"streamed":true,"preview":[{"a":1.0,"b":2.0,"c":null},)"
            R"({"a":1.0,"b":2.0,"c":3.0},{"a":"007","b":1.5,"c":true}]})");
}

TEST(Headers, NamesAreTrimmedFilledAndUnique) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<V, V>> cases = {
      {{" id ", "", "id"}, {"id", "column_2", "id_2"}},
      {{"a", "a", "a"}, {"a", "a_2", "a_3"}},
      // A made name never takes a name the file has, so every column stays reachable.
      {{"a", "a", "a_2"}, {"a", "a_3", "a_2"}},
      {{"a_2", "a", "a"}, {"a_2", "a", "a_3"}},
  };
  for (const auto& [raw, expected] : cases) {
    auto names = normalize_headers(raw);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, expected);
  }
  auto wide = normalize_headers(V(513, "x"));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "dataset has 513 columns; the per-call limit is 512");
  EXPECT_EQ(find_column({"a", "b"}, "c").error(), "column c not found; available columns: a, b");
}

TEST(Extensions, LowerCasedFromTheFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Data.CSV", "csv"}, {"x.Tab", "tab"}, {"data", ""},       {".csv", ""},        {"data.", ""},
      {"/a.b/file", ""},   {"..", ""},       {"a.tar.GZ", "gz"}, {"/x/.profile", ""},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(lowercase_extension(path), ext) << path;
}

}  // namespace
}  // namespace vantro::data_analysis
