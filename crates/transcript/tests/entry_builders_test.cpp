#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantro/codec/writer.hpp"
#include "vantro/transcript/entry_builders.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::transcript {
namespace {

const common::SessionId kSession{};
const common::TurnId kTurn{};

TEST(InputPartToStoredJson, ChoosesKindAndRefusesUnresolvedParts) {
  using Kind = InputSource::Kind;
  auto unload = input_part_to_stored_json(kSession, kTurn, 4, {Kind::Steering}, message_part::SkillUnload{"s"});
  ASSERT_TRUE(unload.has_value());
  EXPECT_EQ(unload->kind, EntryKind::SkillUnload);
  EXPECT_EQ(unload->turn_seq, 4);
  EXPECT_EQ(codec::to_json(unload->data), R"({"type":"skill_unload","name":"s"})");

  auto text = input_part_to_stored_json(kSession, kTurn, 1, {Kind::Steering}, message_part::Text{"hi"});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->kind, EntryKind::Steering);
  auto file = input_part_to_stored_json(kSession, kTurn, 1, {Kind::User}, message_part::File{"/a"});
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->kind, EntryKind::User);
  EXPECT_TRUE(file->objects.empty());

  const std::string normalize =
      "task_update, attachment, skill references and skill loads must be normalized before persistence";
  const std::vector<std::pair<InputSource, MessagePart>> refused = {
      {{Kind::Tool}, message_part::Text{"x"}},
      {{Kind::Model, "m1"}, message_part::Skill{"x"}},
      {{Kind::User}, message_part::Skill{"x"}},
      {{Kind::User}, message_part::Attachment{"o", "n", "m", 1}},
      {{Kind::Steering}, message_part::TaskUpdate{{"t", "s"}}},
      {{Kind::User}, message_part::SkillLoad{"n", "r", "b", "p", SkillLoadedBy::User, {}}},
  };
  const std::vector<std::string> texts = {"Tool cannot produce a submitted input part",
                                          "Model(\"m1\") cannot produce a submitted input part",
                                          normalize,
                                          normalize,
                                          normalize,
                                          normalize};
  for (std::size_t i = 0; i < refused.size(); ++i) {
    auto got = input_part_to_stored_json(kSession, kTurn, 1, refused[i].first, refused[i].second);
    ASSERT_FALSE(got.has_value()) << i;
    EXPECT_EQ(got.error(), CoreError::invalid_state(texts[i]));
  }
}

TEST(SkillLoadEntry, ReferencesTheParsedBodyOrRefuses) {
  const std::string id = "sha256:" + std::string(64, 'a');
  auto entry = skill_load_entry(kSession, kTurn, 2, "n", "r", id, "/p", SkillLoadedBy::Model, {});
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->kind, EntryKind::SkillLoad);
  EXPECT_EQ(codec::to_json(entry->data), R"({"type":"skill_load","name":"n","revision":"r","body_object":")" + id +
                                             R"(","path":"/p","loaded_by":"model"})");
  ASSERT_EQ(entry->objects.size(), 1u);
  EXPECT_EQ(entry->objects[0],
            (EntryObjectRef{must(objects::ObjectId::from_str(id)), ObjectRole::Skill, std::nullopt}));

  for (std::string bad : {std::string("md5:abc"), "sha256:" + std::string(63, 'a')}) {
    auto refused = skill_load_entry(kSession, kTurn, 2, "n", "r", bad, "/p", SkillLoadedBy::User, {});
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), CoreError::object(objects::ObjectId::from_str(bad).error().message()));
  }
}

TEST(DisplayBuilders, NoticeAndToolLoadData) {
  auto notice = notice_display(kSession, kTurn, 1, true, "budget",
                               LocalizedMessage::make("notice.budget", "Over").with_arg("n", "1"));
  EXPECT_EQ(notice.kind, EntryKind::Event);
  EXPECT_EQ(codec::to_json(notice.data),
            R"({"level":"warn","code":"budget","message":{"key":"notice.budget","args":{"n":"1"},"fallback":"Over"}})");
  EXPECT_EQ(codec::to_json(notice_display(kSession, kTurn, 1, false, "c", LocalizedMessage::make("k", "f")).data),
            R"({"level":"info","code":"c","message":{"key":"k","args":{},"fallback":"f"}})");

  auto names = names_display(kSession, kTurn, 1, {"a", "b"});
  EXPECT_EQ(names.kind, EntryKind::ToolLoad);
  EXPECT_EQ(codec::to_json(names.data), R"({"names":["a","b"]})");

  EXPECT_EQ(running_tasks_text({"npm run dev", "sleep 5"}), "- npm run dev\n- sleep 5");
  EXPECT_EQ(running_tasks_text({}), "");
}

}  // namespace
}  // namespace vantro::transcript
