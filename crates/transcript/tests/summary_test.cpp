#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json_doc.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/transcript/entry_kind.hpp"
#include "vantro/transcript/summary.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::transcript {
namespace {

using testing::doc;

struct FakeEntry {
  std::string id;
  std::string kind;
  std::string data;
};

std::expected<std::vector<Summary>, CoreError> run(const std::vector<FakeEntry>& entries) {
  return effective_summaries(entries, [](const FakeEntry& e) -> std::expected<codec::JsonDocument, CoreError> {
    if (e.data == "fail") return std::unexpected(CoreError::storage("object missing"));
    return doc(e.data);
  });
}

std::string range(std::int64_t from, std::int64_t to) {
  return R"({"from_turn":)" + std::to_string(from) + R"(,"to_turn":)" + std::to_string(to) +
         R"(,"content":"x","reason":"threshold"})";
}

TEST(EffectiveSummaries, DropsOnlySummariesStrictlyInsideAnother) {
  using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
  const std::vector<std::pair<Ranges, Ranges>> rows = {
      {{}, {}},
      {{{1, 5}, {1, 5}}, {{1, 5}, {1, 5}}},
      {{{1, 5}, {2, 4}}, {{1, 5}}},
      {{{1, 5}, {1, 7}}, {{1, 7}}},
      {{{1, 5}, {3, 8}}, {{1, 5}, {3, 8}}},
      {{{6, 9}, {1, 5}}, {{1, 5}, {6, 9}}},
      {{{0, 2}, {-1, 0}}, {{-1, 0}, {0, 2}}},
      {{{2, 3}, {1, 9}, {4, 4}, {1, 9}}, {{1, 9}, {1, 9}}},
  };
  for (const auto& [stored, expected] : rows) {
    std::vector<FakeEntry> entries = {{"u1", "user", "not json data at all"}};
    for (auto [from, to] : stored) entries.push_back({"c", "compaction", range(from, to)});
    auto got = run(entries);
    ASSERT_TRUE(got.has_value());
    Ranges ranges;
    for (const Summary& s : *got) ranges.emplace_back(s.from_turn, s.to_turn);
    EXPECT_EQ(ranges, expected);
  }
}

TEST(EffectiveSummaries, KeepsStoredOrderForEqualRanges) {
  auto got = run({{"a", "compaction", R"([1,5,"first","manual"])"},
                  {"b", "compaction", R"({"from_turn":1,"to_turn":5,"content":"second","reason":"manual"})"}});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].content, "first");
  EXPECT_EQ((*got)[1].content, "second");
}

TEST(EffectiveSummaries, FailsOnUnreadableEntryOrAccessorFailure) {
  auto bad = run({{"e1", "compaction", range(1, 2)},
                  {"e2", "compaction", R"({"from_turn":1,"to_turn":2,"content":"x","reason":"Threshold"})"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, CoreError::Kind::ContextCorrupt);
  EXPECT_EQ(bad.error().message(),
            "compaction entry e2 is unreadable: unknown variant `Threshold`, expected one of `threshold`, "
            "`context_overflow`, `manual`");

  auto failed = run({{"e1", "compaction", "fail"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), CoreError::storage("object missing"));
}

TEST(Summary, ReadsAndWritesItsForms) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"from_turn":1,"to_turn":2,"content":"x","reason":"threshold","extra":true,"model_ref":null})",
       R"({"from_turn":1,"to_turn":2,"content":"x","reason":"threshold"})"},
      {R"([1,2,"x","manual"])", R"({"from_turn":1,"to_turn":2,"content":"x","reason":"manual"})"},
      {R"([-1,2,"x",{"context_overflow":null},"p:m",0])",
       R"({"from_turn":-1,"to_turn":2,"content":"x","reason":"context_overflow","model_ref":"p:m","summary_tokens":0})"},
  };
  for (const auto& [input, written] : rows) {
    auto got = Summary::deserialize(doc(input));
    ASSERT_TRUE(got.has_value()) << input << ": " << got.error().message();
    EXPECT_EQ(codec::to_json(got->serialize()), written);
    EXPECT_EQ(Summary::deserialize(got->serialize()), got);
  }

  const std::vector<std::pair<std::string, std::string>> errors = {
      {R"({"from_turn":1,"to_turn":2,"content":"x","reason":{"manual":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"from_turn":1,"to_turn":2,"content":"x","reason":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"to_turn":2})", "missing field `from_turn`"},
      {R"([1,2,"x"])", "invalid length 3, expected struct Summary with 6 elements"},
      {R"([1,2,"x","manual",null,null,7])", "invalid length 7, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Summary"},
      {R"({"from_turn":1,"to_turn":2,"content":"x","reason":"manual","summary_tokens":-3})",
       "invalid value: integer `-3`, expected u64"},
      {R"({"from_turn":9223372036854775808,"to_turn":2,"content":"x","reason":"manual"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& [input, text] : errors) {
    auto got = Summary::deserialize(doc(input));
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().message(), text) << input;
  }
}

TEST(Summary, MessageWrapsContentInTurnTag) {
  Summary s{3, 7, "abc", CompactionReason::Manual};
  ChatMessage m = summary_message(s);
  EXPECT_EQ(m.speaker, Speaker::User);
  EXPECT_FALSE(m.source.has_value());
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0], ContentPart(TextPart{"<conversation_summary turns=\"3-7\">\nabc\n</conversation_summary>"}));
}

TEST(EntryKind, StoredTextsRoundTrip) {
  EXPECT_EQ(as_str(EntryKind::AssistantText), "assistant_text");
  EXPECT_EQ(as_str(EntryKind::TaskUpdate), "task_update");
  EXPECT_EQ(entry_kind_from_str("interaction_response"), EntryKind::InteractionResponse);
  EXPECT_EQ(entry_kind_from_str("Compaction"), std::nullopt);
  EXPECT_EQ(as_str(ObjectRole::Skill), "skill");
  EXPECT_EQ(object_role_from_str("payload"), ObjectRole::Payload);
  EXPECT_EQ(object_role_from_str("blob"), std::nullopt);
}

}  // namespace
}  // namespace vantro::transcript
