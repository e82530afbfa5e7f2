// Skill references and mailbox steering against a real state database.
#include <gtest/gtest.h>

#include "loop_fixture.hpp"
#include "vantro/agent/skill_refs.hpp"
#include "vantro/agent/steering.hpp"
#include "vantro/store/mailbox.hpp"

namespace vantro::agent {
namespace {

using testing::must;

// Skills by name; `revision` can change between loads.
class FakeSkills : public tool_api::SkillLoader {
 public:
  std::string revision = "r1";
  std::vector<std::string> list_names() const override { return {}; }
  std::expected<tool_api::LoadedSkill, std::string> load(std::string_view name) override {
    if (name == "missing") return std::unexpected("no skill named missing");
    return tool_api::LoadedSkill{std::string(name), revision, "body of " + std::string(name), "/skills/x", {}};
  }
};

class SteeringTest : public testing::LoopTest {
 protected:
  SteeringTest() {
    input = round_input(services(), {});
    run = std::const_pointer_cast<AgentRun>(input.run);
  }
  void enqueue(const std::string& request, const std::string& parts, store::Delivery delivery) {
    must(db.with([&](auto& conn, auto& clock) {
      return store::MailboxStore(conn, clock).enqueue(session, request, parts, std::nullopt, delivery);
    }));
  }
  std::vector<std::string> mailbox() const {
    std::vector<std::string> ids;
    for (const auto& row :
         must(db.with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).list(session); })))
      ids.push_back(row.client_request_id);
    return ids;
  }
  std::vector<common::SubmissionId> inject() { return must(inject_mailbox(*run, *input.context, turn, 1)); }
  static std::string names(const std::vector<transcript::MessagePart>& parts) {
    std::string out;
    for (const auto& part : parts) out += codec::to_json(part.serialize()) + "\n";
    return out;
  }

  RoundInput input;
  std::shared_ptr<AgentRun> run;
};

TEST_F(SteeringTest, SkillReferencesLoadOnceCleanTheirNamesAndReloadOnANewRevision) {
  auto skills = std::make_shared<FakeSkills>();
  run->skills = skills;
  SkillLoadState state = must(load_skill_state(*run));
  auto first = must(resolve_skill_refs(transcript::message_part::Skill{"  //review", "   "}, state));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(std::get<transcript::message_part::SkillLoad>(first[0]).name, "review");
  EXPECT_EQ(std::get<transcript::message_part::SkillInvocation>(first[1]),
            (transcript::message_part::SkillInvocation{"review", std::nullopt}));
  EXPECT_EQ(must(resolve_skill_refs(transcript::message_part::Skill{"review", "x"}, state)).size(), 1u);
  skills->revision = "r2";
  EXPECT_EQ(must(resolve_skill_refs(transcript::message_part::Skill{"review"}, state)).size(), 2u);
  EXPECT_EQ(must(resolve_skill_refs(transcript::message_part::SkillUnload{"/review"}, state)).size(), 1u);
  EXPECT_EQ(must(resolve_skill_refs(transcript::message_part::Skill{"review"}, state)).size(), 2u);

  struct Refused {
    transcript::MessagePart part;
    std::string text;
  };
  const std::vector<Refused> refused = {
      {transcript::message_part::Skill{"/"}, "skill name is required"},
      {transcript::message_part::SkillUnload{"  "}, "skill name is required"},
      {transcript::message_part::SkillInvocation{"x"}, "skill load state may only be produced by the engine"},
      {transcript::message_part::Skill{"missing"}, "no skill named missing"},
  };
  for (const Refused& r : refused) {
    auto result = resolve_skill_refs(r.part, state);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), r.text);
  }
  run->skills = nullptr;
  EXPECT_EQ(resolve_skill_refs(transcript::message_part::Skill{"a"}, state).error().message(),
            "skills are not available in this run");
}

TEST_F(SteeringTest, SteerRowsInjectInOrderAndQueueRowsStay) {
  enqueue("q", R"([{"type":"text","text":"later"}])", store::Delivery::queue);
  EXPECT_TRUE(inject().empty());
  EXPECT_TRUE(sink->events().empty());

  enqueue("s1", R"([{"type":"text","text":"look"},{"type":"file","path":"a.txt"}])", store::Delivery::steer);
  enqueue("s2", R"([{"type":"text","text":"   "}])", store::Delivery::steer);
  enqueue("s3", R"("not an array")", store::Delivery::steer);
  enqueue("s4", R"([{"type":"text","text":"and this"}])", store::Delivery::steer);
  const auto injected = inject();
  ASSERT_EQ(injected.size(), 2u);
  // The row that does not read waits on, queued, and the turn says why it did not take it.
  EXPECT_EQ(mailbox(), (std::vector<std::string>{"q", "s3"}));
  EXPECT_EQ(sink->types(),
            (std::vector<std::string>{"steering_injected", "notice", "steering_injected", "mailbox_consumed"}));
  const auto notice = sink->of<payload::Notice>().at(0);
  EXPECT_EQ(notice.code, "submission_unreadable");
  EXPECT_NE(notice.message.fallback.find("cannot be read"), std::string::npos) << notice.message.fallback;
  EXPECT_TRUE(inject().empty());
  EXPECT_EQ(sink->of<payload::Notice>().size(), 1u);
  const auto first = sink->of<payload::SteeringInjected>()[0];
  EXPECT_EQ(std::get<steering_content::User>(*first.content).text, "look @a.txt");
  const auto consumed = sink->of<payload::MailboxConsumed>()[0];
  EXPECT_EQ(consumed.submission_ids, (std::vector<std::string>{injected[0].to_string(), injected[1].to_string()}));
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"steering", "steering", "event", "steering"}));
}

// A skill that cannot be loaded costs the user none of their words: the sentence is delivered, the
// reference as its text, with a notice; the row is gone, so no later round stumbles on it again.
TEST_F(SteeringTest, AnUnresolvableSkillReferenceIsDeliveredAsTextWithANotice) {
  run->skills = std::make_shared<FakeSkills>();
  enqueue("bad", R"([{"type":"text","text":"please look again"},{"type":"skill","name":"missing","args":"now"}])",
          store::Delivery::steer);
  enqueue("bare", R"([{"type":"skill","name":"missing"}])", store::Delivery::steer);
  enqueue("good", R"([{"type":"text","text":"hi"}])", store::Delivery::steer);
  EXPECT_EQ(inject().size(), 3u);
  EXPECT_TRUE(mailbox().empty());
  const auto injected = sink->of<payload::SteeringInjected>();
  ASSERT_EQ(injected.size(), 3u);
  EXPECT_EQ(std::get<steering_content::User>(*injected[0].content).text, "please look again /missing now");
  EXPECT_EQ(std::get<steering_content::User>(*injected[1].content).text, "/missing");
  const auto notices = sink->of<payload::Notice>();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].code, "skill_load_failed");
  EXPECT_NE(notices[0].message.fallback.find("no skill named missing"), std::string::npos);
  std::string stored;
  for (const auto& e : entries()) stored += e.data + "\n";
  EXPECT_NE(stored.find("please look again"), std::string::npos);
  EXPECT_NE(stored.find("/missing now"), std::string::npos);
  EXPECT_EQ(entry_kinds(),
            (std::vector<std::string>{"event", "steering", "steering", "event", "steering", "steering"}));
  EXPECT_TRUE(inject().empty());
}

TEST_F(SteeringTest, ASkillReferenceStoresItsLoadAndAnInvocationWithoutEventText) {
  run->skills = std::make_shared<FakeSkills>();
  enqueue("s", R"([{"type":"skill","name":"review","args":"now"}])", store::Delivery::steer);
  EXPECT_EQ(inject().size(), 1u);
  EXPECT_EQ(entry_kinds(), (std::vector<std::string>{"skill_load", "steering"}));
  EXPECT_FALSE(sink->of<payload::SteeringInjected>()[0].content.has_value());
}

}  // namespace
}  // namespace vantro::agent
