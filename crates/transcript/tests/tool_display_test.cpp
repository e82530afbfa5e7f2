#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/transcript/tool_display.hpp"
#include "json_doc.hpp"

namespace vantro::transcript {
namespace {

using testing::doc;

std::string written(const ToolDisplay& card) { return codec::to_json(ToolDisplay::serialize({&card, 1})); }

TEST(ToolDisplay, WritesEachVariantLeavingOutAbsentFields) {
  using namespace tool_display;
  const std::vector<std::pair<ToolDisplay, std::string>> rows = {
      {Text{"hi", {}}, R"([{"kind":"text","text":"hi"}])"},
      {Text{"x", {{"a", ""}, {"", ""}, {"", "x^2"}}},
       R"([{"kind":"text","text":"x","math":[{"label":"a"},{},{"latex":"x^2"}]}])"},
      {Table{{"a", "b"}, {{codec::JsonDocument(1), codec::JsonDocument(nullptr)}}, 7, true, std::nullopt},
       R"([{"kind":"table","columns":["a","b"],"rows":[[1,null]],"total_rows":7,"truncated":true}])"},
      {Table{{}, {}, 0, false, "sha256:ab"},
       R"([{"kind":"table","columns":[],"rows":[],"total_rows":0,"truncated":false,"object":"sha256:ab"}])"},
      {Diff{"a.txt", {0, 0}, std::nullopt, std::nullopt},
       R"([{"kind":"diff","path":"a.txt","stat":{"added":0,"removed":0}}])"},
      {Diff{"a.txt", {3, 1}, DiffChange::Deleted, "sha256:cd"},
       R"([{"kind":"diff","path":"a.txt","stat":{"added":3,"removed":1},"change":"deleted","object":"sha256:cd"}])"},
      {File{"/f", std::nullopt, 10, std::nullopt, std::nullopt}, R"([{"kind":"file","path":"/f","bytes":10}])"},
      {File{"/f", "text/plain", 0, 0, "sha256:ef"},
       R"([{"kind":"file","path":"/f","mime":"text/plain","bytes":0,"total_lines":0,"object":"sha256:ef"}])"},
      {Output{"sha256:00", 5, false}, R"([{"kind":"output","object":"sha256:00","total_chars":5,"truncated":false}])"},
      {Agent{"helper", "not-an-id"}, R"([{"kind":"agent","agent":"helper","session_id":"not-an-id"}])"},
      {Widget{"sha256:11", "Chart", 65535, {"d3"}},
       R"([{"kind":"widget","object":"sha256:11","title":"Chart","height":65535,"libraries":["d3"]}])"},
  };
  for (const auto& [card, text] : rows) {
    EXPECT_EQ(written(card), text);
    auto back = ToolDisplay::deserialize(doc(text).as_array().front());
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, card) << text;
  }
}

TEST(ToolDisplay, ReadsLenientFormsAndArrays) {
  using namespace tool_display;
  const std::vector<std::pair<std::string, ToolDisplay>> rows = {
      {R"({"text":"t","kind":"text"})", Text{"t", {}}},
      {R"({"kind":"text","text":"t","math":[{},[]]})", Text{"t", {{}, {}}}},
      {R"({"kind":"diff","path":"p","stat":[3,1],"change":null})", Diff{"p", {3, 1}, std::nullopt, std::nullopt}},
      {R"({"kind":"diff","path":"p","stat":{"added":1,"removed":2},"change":{"created":null}})",
       Diff{"p", {1, 2}, DiffChange::Created, std::nullopt}},
      {R"(["file","/p",null,10])", File{"/p", std::nullopt, 10, std::nullopt, std::nullopt}},
      {R"({"kind":"table","columns":[],"rows":[[1,"a",null,{"k":[]}],[]],"total_rows":0,"truncated":false,)"
       R"("path":"skipped"})",
       Table{{}, {{codec::JsonDocument(1), "a", nullptr, doc(R"({"k":[]})")}, {}}, 0, false, std::nullopt}},
      {R"({"kind":"widget","object":"o","title":"t","height":65535,"libraries":[]})", Widget{"o", "t", 65535, {}}},
  };
  for (const auto& [input, card] : rows) {
    auto got = ToolDisplay::deserialize(doc(input));
    ASSERT_TRUE(got.has_value()) << input << ": " << got.error().message();
    EXPECT_EQ(*got, card) << input;
  }
}

TEST(ToolDisplay, FailuresGiveTheirTexts) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum ToolDisplay"},
      {R"({"text":"a"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"Text","text":"a"})",
       "unknown variant `Text`, expected one of `text`, `table`, `diff`, `file`, `output`, `agent`, `widget`"},
      {R"({"kind":0})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"kind":"table","columns":[],"rows":[],"total_rows":1})", "missing field `truncated`"},
      {R"({"kind":"table","columns":[],"rows":[],"total_rows":-1,"truncated":true})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"table","columns":[],"rows":[],"total_rows":2.0,"truncated":true})",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"kind":"table","columns":[],"rows":[1],"total_rows":1,"truncated":true})",
       "invalid type: integer `1`, expected a sequence"},
      {R"({"kind":"widget","object":"o","title":"t","height":70000,"libraries":[]})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"kind":"diff","path":"p","stat":{"added":1},"change":"created"})", "missing field `removed`"},
      {R"({"kind":"diff","path":"p","stat":[4294967296,0]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"diff","path":"p","stat":[1,1],"change":"renamed"})",
       "unknown variant `renamed`, expected one of `created`, `modified`, `deleted`"},
      {R"({"kind":"diff","path":"p","stat":[1,1],"change":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"kind":"diff","path":"p","stat":7})", "invalid type: integer `7`, expected struct DiffStat"},
      {R"({"kind":"diff","path":"p","stat":[1]})", "invalid length 1, expected struct DiffStat with 2 elements"},
      {R"(["file","/p"])", "invalid length 2, expected struct variant ToolDisplay::File with 5 elements"},
      {R"({"kind":"text","text":"t","math":[1]})", "invalid type: integer `1`, expected struct MathLine"},
  };
  for (const auto& [input, text] : rows) {
    auto got = ToolDisplay::deserialize(doc(input));
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().message(), text) << input;
  }
}

TEST(ToolResultDisplay, MapsOutcomesByMeaningAndAlwaysWritesAllMembers) {
  const std::vector<std::pair<ToolOutcome, std::string>> rows = {
      {ToolOutcome::Ok, "completed"},
      {ToolOutcome::Failed, "error"},
      {ToolOutcome::Refused, "denied"},
      {ToolOutcome::TimedOut, "timeout"},
      {ToolOutcome::PrecheckFailed, "precheck_failed"},
      {ToolOutcome::Cancelled, "cancelled"},
  };
  for (const auto& [outcome, status] : rows) {
    EXPECT_EQ(codec::to_json(tool_result_display(outcome, {}, 12)),
              R"({"status":")" + status + R"(","cards":[],"duration_ms":12})");
  }
  std::vector<ToolDisplay> cards = {tool_display::Agent{"a", "s"}, tool_display::Text{"t", {}}};
  EXPECT_EQ(codec::to_json(tool_result_display(ToolOutcome::Ok, cards, 0)),
            R"({"status":"completed","cards":[{"kind":"agent","agent":"a","session_id":"s"},)"
            R"({"kind":"text","text":"t"}],"duration_ms":0})");
  EXPECT_EQ(codec::to_json(string_list_to_json(std::vector<std::string>{"b", "a"})), R"(["b","a"])");
}

// The text written straight is the document's text, escapes and numbers included.
TEST(ToolResultDisplay, TextWrittenStraightIsTheDocumentsText) {
  using namespace tool_display;
  const std::vector<ToolDisplay> cards = {
      Text{"say \"hi\"\n\t\x01 — 中文 \u2028", {{"a\\b", "x^2"}}},
      Table{{"a"}, {{codec::JsonDocument(-1.5), codec::JsonDocument(1e300), codec::JsonDocument("é")}}, 7, true, "o"},
      Diff{"dir/a b.txt", {3, 1}, DiffChange::Deleted, std::nullopt},
      Output{"sha256:00", 18446744073709551615ull, false},
  };
  for (ToolOutcome outcome : {ToolOutcome::Ok, ToolOutcome::Refused, ToolOutcome::Cancelled}) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, cards.size()}) {
      const std::span<const ToolDisplay> some(cards.data(), n);
      for (std::uint64_t ms : {std::uint64_t{0}, std::uint64_t{18446744073709551615ull}})
        EXPECT_EQ(tool_result_display_json(outcome, some, ms), codec::to_json(tool_result_display(outcome, some, ms)))
            << n << " cards, " << ms << " ms";
    }
  }
}

}  // namespace
}  // namespace vantro::transcript
