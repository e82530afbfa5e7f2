// The worker: argument tests, filters, the scan's cancellation and progress, and the answering operations.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis_fixture.hpp"

namespace vantro::data_analysis {
namespace {

using testing::AnalysisTest;
using Worker = AnalysisTest;

TEST_F(Worker, ArgumentTestsRunInOrderBeforeTheFile) {
  write("d.csv", "region,amount\nn,1\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"operation":"inspect","path":"missing.csv","header_row":0})",
       "header_row is 1-based and must be at least 1"},
      {R"({"operation":"inspect","path":"missing.csv","limit":2001})",
       "limit cannot exceed 2000 for inspect; use transform to export more"},
      {R"({"operation":"inspect","path":"d.csv","output_format":"csv"})", "output_format is only valid for transform"},
      {R"({"operation":"transform","path":"d.csv","output_format":"XLSX"})",
       "unknown output_format XLSX; expected csv or xlsx"},
      {R"({"operation":"aggregate","path":"d.csv","group_by":["region"]})",
       "group_by requires at least one aggregation"},
      {R"({"operation":"inspect","path":"d.csv","aggregations":[{"function":"median","column":"amount"}]})",
       "unknown aggregation median; expected count, sum, mean, min, or max"},
      {R"({"operation":"inspect","path":"d.csv","aggregations":[{"function":"sum"}]})",
       "aggregation sum requires column"},
      {R"({"operation":"inspect","path":"d.csv","filters":[{"column":"amount","operator":"eq"}]})",
       "filter eq on column amount requires value"},
      {R"({"operation":"inspect","path":"d.csv","filters":[{"column":"amount","operator":"like","value":1}]})",
       "unknown filter operator like; expected eq, ne, gt, gte, lt, lte, contains, starts_with, ends_with, is_null, "
       "or not_null"},
      {R"({"operation":"inspct","path":"d.csv","filters":[{"column":"nope","operator":"is_null"}]})",
       "column nope not found; available columns: region, amount"},
      {R"({"operation":"inspct","path":"d.csv"})",
       "unknown operation inspct; expected inspect, profile, aggregate, correlation, transform, or chart"},
      {R"({"operation":"inspect","path":"data.json"})",
       "unsupported data format .json; expected csv, tsv, xlsx, xls, xlsb, or ods"},
      {R"({"operation":"inspect","path":"data"})",
       "unsupported data format .; expected csv, tsv, xlsx, xls, xlsb, or ods"},
  };
  for (const auto& [request, message] : cases) EXPECT_EQ(answer(request), "error: " + message) << request;
  std::string counts;
  for (int i = 0; i < 512; ++i) counts += R"({"function":"count","as":"c)" + std::to_string(i) + R"("},)";
  EXPECT_EQ(answer(R"({"operation":"aggregate","path":"missing.csv","group_by":["region"],"aggregations":[)" +
                   counts.substr(0, counts.size() - 1) + "]}"),
            "error: group_by and aggregations make 513 columns; the per-call limit is 512");
  std::string keys;
  for (int i = 0; i < 513; ++i) keys += R"({"column":"region"},)";
  EXPECT_EQ(answer(R"({"operation":"transform","path":"missing.csv","limit":1,"sort":[)" +
                   keys.substr(0, keys.size() - 1) + "]}"),
            "error: sort has 513 keys; the per-call limit is 512");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"d.csv","limit":2000})").substr(0, 22),
            R"({"operation":"inspect")");
  EXPECT_EQ(answer(R"({"operation":"inspect","path":"d.csv","aggregations":[{"function":"count"}]})").substr(0, 4),
            R"({"op)");
}

TEST_F(Worker, FilterOperators) {
  write("f.csv", "v\n12\n0012\n9.5\nabc\n\n  \ntrue\n1.5\n2\nA\na\n");
  auto matching = [&](const std::string& op, const std::string& value) {
    auto out = answer(R"({"operation":"inspect","path":"f.csv","filters":[{"column":"v","operator":")" + op +
                      R"(","value":)" + value + "}]}");
    const auto at = out.find("\"preview\":");
    return at == std::string::npos ? out : out.substr(at + 10, out.size() - at - 11);
  };
  EXPECT_EQ(matching("gt", "10"), R"([{"v":12.0},{"v":"0012"},{"v":"abc"},{"v":true},{"v":"A"},{"v":"a"}])");
  EXPECT_EQ(matching("gt", "\"10\""), matching("gt", "10"));
  EXPECT_EQ(matching("eq", "\"\""), R"([{"v":null}])");
  EXPECT_EQ(matching("eq", "\"A\""), R"([{"v":"A"}])");
  // An empty cell compares as the empty text, below "2".
  EXPECT_EQ(matching("lte", "2"), R"([{"v":null},{"v":1.5},{"v":2.0}])");
  EXPECT_EQ(matching("ne", "\"NaN\"").size(), matching("ne", "\"zzz\"").size());
  EXPECT_EQ(matching("eq", "\"NaN\""), "[]");
  EXPECT_EQ(matching("contains", "\".\""), R"([{"v":9.5},{"v":1.5}])");
  EXPECT_EQ(matching("starts_with", "\"00\""), R"([{"v":"0012"}])");
  EXPECT_EQ(matching("ends_with", "\"ue\""), R"([{"v":true}])");
  EXPECT_EQ(matching("is_null", "5"), R"([{"v":null}])");
  EXPECT_NE(
      answer(R"({"operation":"inspect","path":"f.csv","filters":[{"column":"v","operator":"contains","value":""}]})")
          .find(R"("rows_after_filters":10,)"),
      std::string::npos);
}

TEST_F(Worker, CancelledScansStopAtTheFirstRow) {
  write("rows.csv", "a\n1\n");
  write("none.csv", "a\n");
  stop_.request_stop();
  EXPECT_EQ(answer(R"({"operation":"profile","path":"rows.csv"})"), "error: data analysis cancelled");
  EXPECT_NE(answer(R"({"operation":"profile","path":"none.csv"})").find("\"rows_scanned\":0"), std::string::npos);
}

TEST_F(Worker, ProgressEveryQuarterMillionRows) {
  std::string text = "n\n";
  for (int i = 0; i < 500001; ++i) text += "1\n";
  write("many.csv", text);
  ASSERT_EQ(answer(R"({"operation":"inspect","path":"many.csv","limit":1})").substr(0, 4), R"({"op)");
  EXPECT_EQ(sink_->lines, (std::vector<std::string>{"Scanned · 250000 rows\n", "Scanned · 500000 rows\n"}));
}

TEST_F(Worker, InspectKeepsTwentyRowsAndCutsLongCells) {
  std::string text = "id,note\n";
  for (int i = 1; i <= 25; ++i) text += std::to_string(i) + "," + (i == 1 ? std::string(300, 'x') : "n") + "\n";
  write("i.csv", text);
  auto out = run(R"({"operation":"inspect","path":"i.csv","columns":["zz"],"sort":[{"column":"zz"}]})");
  ASSERT_TRUE(out) << out.error();
  const auto& preview = out->value.find("preview")->as_array();
  ASSERT_EQ(preview.size(), 20u);
  EXPECT_EQ(out->value.find("rows_after_filters")->as_unsigned(), 25u);
  EXPECT_EQ(preview[0].find("note")->as_string(), std::string(256, 'x') + "…");
}

TEST_F(Worker, ProfileStatistics) {
  write("p.csv", "x,t,b\n1,a,true\n2, a,\n3,a,  \n4,1,false\n");
  EXPECT_EQ(answer(R"({"operation":"profile","path":"p.csv"})"),
            R"({"operation":"profile","rows_scanned":4,"rows_after_filters":4,"streamed":true,"profiles":[)"
            R"({"column":"x","non_null":4,"null":0,"inferred_types":{"number":4,"boolean":0,"text":0},"distinct":4,)"
            R"("distinct_is_lower_bound":false,"numeric":{"count":4,"min":1.0,"max":4.0,"mean":2.5,"median":2.5,)"
            R"("median_is_estimate":false,"stddev_population":1.118033988749895}},)"
            R"({"column":"t","non_null":4,"null":0,"inferred_types":{"number":1,"boolean":0,"text":3},"distinct":3,)"
            R"("distinct_is_lower_bound":false,"numeric":{"count":1,"min":1.0,"max":1.0,"mean":1.0,"median":1.0,)"
            R"("median_is_estimate":false,"stddev_population":0.0}},)"
            R"({"column":"b","non_null":2,"null":2,"inferred_types":{"number":0,"boolean":2,"text":0},"distinct":2,)"
            R"("distinct_is_lower_bound":false,"numeric":null}]})");
  EXPECT_EQ(answer(R"({"operation":"profile","path":"p.csv","filters":[{"column":"x","operator":"gt","value":9}]})"),
            R"({"operation":"profile","rows_scanned":4,"rows_after_filters":0,"streamed":true,"profiles":[)"
            R"({"column":"x","non_null":0,"null":0,"inferred_types":{"number":0,"boolean":0,"text":0},"distinct":0,)"
            R"("distinct_is_lower_bound":false,"numeric":null},)"
            R"({"column":"t","non_null":0,"null":0,"inferred_types":{"number":0,"boolean":0,"text":0},"distinct":0,)"
            R"("distinct_is_lower_bound":false,"numeric":null},)"
            R"({"column":"b","non_null":0,"null":0,"inferred_types":{"number":0,"boolean":0,"text":0},"distinct":0,)"
            R"("distinct_is_lower_bound":false,"numeric":null}]})");
  EXPECT_EQ(answer(R"({"operation":"profile","path":"p.csv","columns":[)" +
                   [] {
                     std::string s;
                     for (int i = 0; i < 101; ++i) s += std::string(i ? "," : "") + "\"x\"";
                     return s;
                   }() +
                   "]}"),
            "error: at most 100 columns may be selected");
}

TEST_F(Worker, ProfileCapsAreFlagged) {
  std::string text = "n,d\n";
  for (int i = 0; i < 50001; ++i) text += std::to_string(i % 10001) + ",k" + std::to_string(i % 10000) + "\n";
  write("big.csv", text);
  auto out = run(R"({"operation":"profile","path":"big.csv"})");
  ASSERT_TRUE(out) << out.error();
  const auto& n = out->value.find("profiles")->as_array()[0];
  const auto& d = out->value.find("profiles")->as_array()[1];
  EXPECT_EQ(n.find("distinct")->as_unsigned(), 10000u);
  EXPECT_TRUE(n.find("distinct_is_lower_bound")->as_bool());
  EXPECT_TRUE(n.find("numeric")->find("median_is_estimate")->as_bool());
  EXPECT_EQ(d.find("distinct")->as_unsigned(), 10000u);
  EXPECT_FALSE(d.find("distinct_is_lower_bound")->as_bool());
  // The sample is seeded the same every call.
  auto again = run(R"({"operation":"profile","path":"big.csv"})");
  ASSERT_TRUE(again);
  EXPECT_EQ(codec::to_json(*n.find("numeric")),
            codec::to_json(*again->value.find("profiles")->as_array()[0].find("numeric")));
}

TEST_F(Worker, AggregateGroupsInKeyOrder) {
  write("g.csv", "k,v\n9,1\n10, 2 \n9,x\n10,\n,5\n");
  EXPECT_EQ(
      answer(R"({"operation":"aggregate","path":"g.csv","group_by":["k"],"aggregations":[)"
             R"({"function":"count"},{"function":"count","column":"v"},{"function":"sum","column":"v"},)"
             R"({"function":"mean","column":"v"},{"function":"max","column":"v","as":"top"}]})"),
      R"({"operation":"aggregate","input_rows":5,"groups":3,"columns":["k","count_rows","count_v","sum_v",)"
      R"("mean_v","top"],"rows":[{"k":"","count_rows":1.0,"count_v":1.0,"sum_v":5.0,"mean_v":5.0,"top":5.0},)"
      R"({"k":"10","count_rows":2.0,"count_v":1.0,"sum_v":2.0,"mean_v":2.0,"top":2.0},)"
      R"({"k":"9","count_rows":2.0,"count_v":2.0,"sum_v":1.0,"mean_v":1.0,"top":1.0}],"result_truncated":false})");
  EXPECT_EQ(answer(R"({"operation":"aggregate","path":"g.csv","group_by":["k"],"aggregations":[{"function":"count"}],)"
                   R"("sort":[{"column":"k","ascending":false}],"limit":1})"),
            R"({"operation":"aggregate","input_rows":5,"groups":3,"columns":["k","count_rows"],)"
            R"("rows":[{"k":"10","count_rows":2.0}],"result_truncated":true})");
  EXPECT_EQ(
      answer(
          R"({"operation":"aggregate","path":"g.csv","filters":[{"column":"k","operator":"eq","value":"7"}],)"
          R"("aggregations":[{"function":"count"},{"function":"sum","column":"v"},{"function":"min","column":"v"}]})"),
      R"({"operation":"aggregate","input_rows":0,"groups":1,"columns":["count_rows","sum_v","min_v"],)"
      R"("rows":[{"count_rows":0.0,"sum_v":0.0,"min_v":null}],"result_truncated":false})");
}

// A group column and an aggregation named alike would share one key in every row object.
TEST_F(Worker, AggregateOutputNamesAreMadeUnique) {
  write("g.csv", "k,v\na,1\n");
  EXPECT_EQ(answer(R"({"operation":"aggregate","path":"g.csv","group_by":["k"],)"
                   R"("aggregations":[{"function":"sum","column":"v","as":"k"}]})"),
            R"({"operation":"aggregate","input_rows":1,"groups":1,"columns":["k","k_2"],)"
            R"("rows":[{"k":"a","k_2":1.0}],"result_truncated":false})");
}

TEST_F(Worker, AggregateRefusesTheGroupPastTheCap) {
  std::string text = "k\n";
  for (int i = 0; i < 200000; ++i) text += std::to_string(i) + "\n";
  write("ok.csv", text + "7\n");
  write("over.csv", text + "x\n");
  const std::string request = R"(","group_by":["k"],"aggregations":[{"function":"count"}],"limit":1})";
  EXPECT_NE(answer(R"({"operation":"aggregate","path":"ok.csv)" + request).find("\"groups\":200000"),
            std::string::npos);
  EXPECT_EQ(answer(R"({"operation":"aggregate","path":"over.csv)" + request),
            "error: grouping produced more than 200000 distinct groups; filter first, or group by fewer or "
            "lower-cardinality columns");
}

TEST_F(Worker, CorrelationWithPairwiseDeletion) {
  write("c.csv", "x,y,z,k\n1,2,6,5\n2,4,4,5\n3,6,2,5\n4,abc,, 5 \n");
  EXPECT_EQ(
      answer(R"({"operation":"correlation","path":"c.csv","columns":["x","y","z","k"]})"),
      R"({"operation":"correlation","columns":["x","y","z","k"],"matrix":[)"
      R"([{"value":1.0,"pairs":4},{"value":1.0,"pairs":3},{"value":-1.0,"pairs":3},{"value":null,"pairs":4}],)"
      R"([{"value":1.0,"pairs":3},{"value":1.0,"pairs":3},{"value":-1.0,"pairs":3},{"value":null,"pairs":3}],)"
      R"([{"value":-1.0,"pairs":3},{"value":-1.0,"pairs":3},{"value":1.0,"pairs":3},{"value":null,"pairs":3}],)"
      R"([{"value":null,"pairs":4},{"value":null,"pairs":3},{"value":null,"pairs":3},{"value":null,"pairs":4}]]})");
  EXPECT_EQ(answer(R"({"operation":"correlation","path":"c.csv","columns":["x"]})"),
            "error: correlation requires at least two columns");
}

TEST_F(Worker, ChartOfRowsAndGroups) {
  std::string text = "region,amount\n";
  for (int i = 0; i < 600; ++i)
    text += std::string(i % 3 == 0 ? "n" : "s") + "," + (i == 5 ? "" : std::to_string(i)) + "\n";
  write("s.csv", text);
  EXPECT_EQ(answer(R"({"operation":"chart","path":"s.csv","chart":{"type":"line","x":"region","y":"amount"}})"),
            R"({"operation":"chart","chart_type":"line","x":"region","y":"amount","points":499,"available_rows":600,)"
            R"("chart_truncated":true,"rows_without_numeric_y":1})");
  auto grouped =
      run(R"({"operation":"chart","path":"s.csv","group_by":["region"],)"
          R"("aggregations":[{"function":"sum","column":"amount","as":"total"}],)"
          R"("sort":[{"column":"total","ascending":false}],"chart":{"type":"bar","x":"region","y":"total"}})");
  ASSERT_TRUE(grouped) << grouped.error();
  EXPECT_EQ(codec::to_json(grouped->value),
            R"({"operation":"chart","chart_type":"bar","x":"region","y":"total","points":2,"available_rows":2,)"
            R"("chart_truncated":false,"rows_without_numeric_y":0})");
  ASSERT_TRUE(grouped->file);
  EXPECT_EQ(grouped->file->name, "data-chart.svg");
  EXPECT_EQ(grouped->file->mime, "image/svg+xml");
  EXPECT_TRUE(std::get<std::string>(grouped->file->content).starts_with("<svg "));
  EXPECT_EQ(answer(R"({"operation":"chart","path":"s.csv","chart":{"type":"bar","x":"region","y":"region"}})"),
            "error: chart y column region has no numeric values after filtering/transformation");
  EXPECT_EQ(answer(R"({"operation":"chart","path":"s.csv","columns":["region"],)"
                   R"("chart":{"type":"bar","x":"region","y":"amount"}})"),
            "error: column amount not found; available columns: region");
  EXPECT_EQ(answer(R"({"operation":"chart","path":"s.csv"})"), "error: chart operation requires chart");
}

}  // namespace
}  // namespace vantro::data_analysis
