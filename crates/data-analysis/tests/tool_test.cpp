// The data_analyze tool: its definition, the checks before the worker, and the output with its file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vantro/codec/writer.hpp"
#include "vantro/data_analysis/tool.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/tool_fixture.hpp"
#include "vantro/tool_api/services.hpp"

namespace vantro::data_analysis {
namespace {

class Lines final : public tool_api::OutputSink {
 public:
  void emit(tool_api::OutputStream, std::string_view text) const override { lines.emplace_back(text); }
  mutable std::vector<std::string> lines;
};

class DataAnalyzeTool : public tool_api::testing::ToolFixture<data_analysis_tools> {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    std::filesystem::create_directories(tmp_);
    ctx_.call_id = "call:1/2";
    ctx_.output = sink_;
  }
  std::size_t leftovers() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tmp_), {}));
  }
  tool_api::ToolOutput run(std::string_view arguments) { return call("data_analyze", arguments); }

  std::filesystem::path tmp_ = dir_.path() / "tmp";
  vantro::testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
  std::shared_ptr<Lines> sink_ = std::make_shared<Lines>();
};

TEST_F(DataAnalyzeTool, DefinitionToTheByte) {
  auto t = tool("data_analyze");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->is_deferred());
  EXPECT_FALSE(t->modifies_workspace());
  const auto d = t->definition();
  EXPECT_EQ(d.name, "data_analyze");
  EXPECT_EQ(d.description,
            "Inspect, profile, filter, aggregate, correlate, transform, and chart CSV/TSV and Excel workbooks without "
            "placing the full dataset in model context. Use the exact path from the user's <file path=\"...\" /> "
            "part.");
  EXPECT_EQ(
      codec::to_json(d.input_schema),
      R"({"type":"object","properties":{"operation":{"type":"string","enum":["inspect","profile","aggregate",)"
      R"("correlation","transform","chart"],"description":"inspect discovers sheets/columns and previews rows; )"
      R"(transform writes a CSV or Excel file of any size"},"path":{"type":"string","minLength":1,"description":)"
      R"("Exact absolute path from the user message, or a path relative to the working directory"},"sheet":)"
      R"({"type":"string","description":"Excel sheet name. Omit to use the first sheet"},"header_row":{"type":)"
      R"("integer","minimum":1,"default":1,"description":"1-based row containing column names"},"columns":{"type":)"
      R"("array","items":{"type":"string"},"description":"Columns to profile, correlate, or retain during )"
      R"(transform"},"filters":{"type":"array","items":{"type":"object","properties":{"column":{"type":"string"},)"
      R"("operator":{"type":"string","enum":["eq","ne","gt","gte","lt","lte","contains","starts_with","ends_with",)"
      R"("is_null","not_null"]},"value":{}},"required":["column","operator"],"additionalProperties":false}},)"
      R"("group_by":{"type":"array","items":{"type":"string"},"description":"Requires at least one aggregation"},)"
      R"("aggregations":{"type":"array","items":{"type":"object","properties":{"column":{"type":"string",)"
      R"("description":"Required except for count, where omitting it counts rows in the group and naming one )"
      R"(counts that column's non-null values"},"function":{"type":"string","enum":["count","sum","mean","min",)"
      R"("max"]},"as":{"type":"string"}},"required":["function"],"additionalProperties":false}},"sort":{"type":)"
      R"("array","items":{"type":"object","properties":{"column":{"type":"string"},"ascending":{"type":"boolean",)"
      R"("default":true}},"required":["column"],"additionalProperties":false}},"limit":{"type":"integer",)"
      R"("minimum":1,"description":"Maximum rows to keep. At most 2000 for operations that answer in this )"
      R"(response; transform writes to a file instead and accepts any limit, so omit it there to export every )"
      R"(row"},"output_format":{"type":"string","enum":["csv","xlsx"],"description":"Output format for )"
      R"(transform. Defaults to csv"},"chart":{"type":"object","properties":{"type":{"type":"string","enum":)"
      R"(["bar","line","scatter"]},"x":{"type":"string"},"y":{"type":"string"},"title":{"type":"string"}},)"
      R"("required":["type","x","y"],"additionalProperties":false}},"required":["operation","path"],)"
      R"("additionalProperties":false})");
}

TEST_F(DataAnalyzeTool, ChecksBeforeTheWorker) {
  const std::string missing = error_of("data_analyze", "  ");
  EXPECT_TRUE(missing.starts_with("invalid arguments: missing field `operation`")) << missing;
  EXPECT_TRUE(missing.ends_with(
      "\nExpected workflow: Copy the exact attachment path. Start with inspect when sheet or column names are "
      "unknown, then use the returned canonical names for profile, aggregate, correlation, transform, or chart. The "
      "user sees the resulting table or chart as a card, so do not repeat its rows in your reply.\n"
      "Canonical examples:\n- {\"operation\":\"inspect\",\"path\":\"/exact/attachment.xlsx\"}\n"
      "- {\"operation\":\"profile\",\"path\":\"/exact/data.csv\",\"columns\":[\"amount\",\"region\"]}\n"
      "Invalid/non-canonical examples:\n- {\"operation\":\"profile\",\"path\":\"uploaded spreadsheet\"} \u2014 use "
      "the exact attachment path"))
      << missing;
  EXPECT_EQ(error_of("data_analyze", R"({"operation":"inspect","path":"  "})"),
            "invalid arguments: path must not be empty");
  auto absent = run(R"({"operation":"inspect","path":"nope.csv"})");
  EXPECT_EQ(absent.outcome, tool_api::ToolOutcome::Failed);
  EXPECT_EQ(text_of(absent), "cannot access data file " + at("nope.csv") + ": No such file or directory");
  ASSERT_EQ(::mkfifo(at("pipe.csv").c_str(), 0600), 0);
  for (const std::string& path : {at("pipe.csv"), std::string("/dev/zero")}) {
    auto odd = run(R"({"operation":"inspect","path":")" + path + R"("})");
    EXPECT_EQ(odd.outcome, tool_api::ToolOutcome::Failed);
    EXPECT_EQ(text_of(odd), "cannot access data file " + path + ": not a regular file");
  }

  for (auto [name, size] :
       std::vector<std::pair<std::string, off_t>>{{"big.CSV", 4294967297}, {"big.ods", 134217729}}) {
    write(name, "");
    ASSERT_EQ(::truncate(at(name).c_str(), size), 0);
  }
  EXPECT_EQ(text_of(run(R"({"operation":"inspect","path":"big.CSV"})")),
            "data file is 4294967297 bytes; the per-call limit for this format is 4294967296 bytes");
  EXPECT_EQ(text_of(run(R"({"operation":"inspect","path":"big.ods"})")),
            "data file is 134217729 bytes; the per-call limit for this format is 134217728 bytes");
  EXPECT_TRUE(sink_->lines.empty());

  write("d.csv", "a\n1\n");
  std::stop_source stop;
  stop.request_stop();
  ctx_.cancel = stop.get_token();
  auto cancelled = run(R"({"operation":"inspect","path":"d.csv"})");
  EXPECT_EQ(cancelled.outcome, tool_api::ToolOutcome::Cancelled);
  EXPECT_EQ(text_of(cancelled), "data analysis cancelled before reading the file");
  EXPECT_TRUE(sink_->lines.empty());
}

TEST_F(DataAnalyzeTool, AnswersAndFiles) {
  write("d.csv", "region,amount\nn,3\ns,4\n");
  auto profile = run(R"({"operation":"profile","path":"d.csv","columns":["amount"]})");
  EXPECT_EQ(profile.outcome, tool_api::ToolOutcome::Ok);
  ASSERT_EQ(profile.content.size(), 1u);
  EXPECT_TRUE(profile.displays.empty());
  EXPECT_TRUE(text_of(profile).starts_with("{\n  \"operation\": \"profile\",\n  \"rows_scanned\": 2,"))
      << text_of(profile);
  EXPECT_EQ(sink_->lines, (std::vector<std::string>{"Reading · " + at("d.csv") + "\n", "Completed · profile\n"}));

  auto chart = run(R"({"operation":"chart","path":"d.csv","chart":{"type":"bar","x":"region","y":"amount"}})");
  ASSERT_EQ(chart.displays.size(), 1u);
  const auto& card = std::get<transcript::tool_display::File>(chart.displays[0]);
  EXPECT_EQ(card.path, "data-chart.svg");
  EXPECT_EQ(card.mime, "image/svg+xml");

  for (std::string format : {"csv", "xlsx"}) {
    auto export_ = run(R"({"operation":"transform","path":"d.csv","output_format":")" + format + "\"}");
    ASSERT_EQ(export_.displays.size(), 1u) << text_of(export_);
    EXPECT_EQ(std::get<transcript::tool_display::File>(export_.displays[0]).path, "data-analysis." + format);
    EXPECT_EQ(leftovers(), 0u);
  }

  // A wide answer is cut to the model's budget, the whole text kept in the store.
  ctx_.max_result_chars = 200;
  auto cut = run(R"({"operation":"inspect","path":"d.csv"})");
  EXPECT_EQ(cut.outcome, tool_api::ToolOutcome::Ok);
  EXPECT_LT(text_of(cut).size(), 600u);
  EXPECT_EQ(cut.objects.size(), 1u);
  ctx_.max_result_chars = tool_api::kDefaultMaxResultChars;

  sink_->lines.clear();
  auto failed = run(R"({"operation":"chart","path":"d.csv"})");
  EXPECT_EQ(failed.outcome, tool_api::ToolOutcome::Failed);
  EXPECT_EQ(sink_->lines.back(), "Failed · chart operation requires chart\n");
  EXPECT_EQ(leftovers(), 0u);
}

}  // namespace
}  // namespace vantro::data_analysis
