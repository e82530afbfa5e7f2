// Pending interactions: answer, replace, give up, and answers from the wrong session.
#include "vantro/permissions/interactions.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "vantro/testing/expected.hpp"

namespace vantro::permissions {
namespace {

using transcript::InteractionDecision;
namespace decision = transcript::interaction_decision;

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> notices;
  std::function<void(const InteractionNotice&)> sink() {
    return [this](const InteractionNotice& n) {
      std::lock_guard lock(mutex);
      notices.push_back(std::string(notice_kind_name(n.kind)) + " " + n.session_id.to_string());
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return notices.size();
  }
};

InteractionAsk ask(std::string id, common::SessionId session) {
  return {std::move(id), std::nullopt, transcript::interaction_body::Permission{"shell", "{}", "r"}, session,
          common::TurnId::generate()};
}

// Waits (without timing anything) until the registry lists the id.
void wait_pending(InteractionRegistry& r, const common::SessionId& s, const std::string& id) {
  while (std::find(r.pending(s).begin(), r.pending(s).end(), id) == r.pending(s).end()) std::this_thread::yield();
}

TEST(Interactions, AnsweredRequestReturnsTheDecisionAndNotifiesTwice) {
  Recorder rec;
  InteractionRegistry r(rec.sink());
  const auto s = common::SessionId::generate();
  auto waiter = std::async(std::launch::async, [&] { return r.request(ask("i1", s)); });
  wait_pending(r, s, "i1");
  EXPECT_TRUE(r.pending(common::SessionId::generate()).empty());
  auto answered1 = r.answer(s, "i1", decision::Allow{transcript::GrantScope::Turn});
  VANTRO_ASSERT_OK(answered1);
  EXPECT_EQ(waiter.get(), InteractionDecision(decision::Allow{transcript::GrantScope::Turn}));
  EXPECT_TRUE(r.pending(s).empty());
  EXPECT_EQ(rec.notices, (std::vector<std::string>{"interaction_pending " + s.to_string(),
                                                   "interaction_resolved " + s.to_string()}));
  auto again = r.answer(s, "i1", decision::Deny{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "找不到 interaction i1");
}

TEST(Interactions, AnotherSessionCannotAnswer) {
  InteractionRegistry r(nullptr);
  const auto s = common::SessionId::generate();
  auto waiter = std::async(std::launch::async, [&] { return r.request(ask("i2", s)); });
  wait_pending(r, s, "i2");
  auto foreign = r.answer(common::SessionId::generate(), "i2", decision::Allow{});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, InteractionError::Kind::NotFound);
  auto answered2 = r.answer(s, "i2", decision::Deny{});
  VANTRO_ASSERT_OK(answered2);
  EXPECT_EQ(waiter.get(), InteractionDecision(decision::Deny{}));
}

TEST(Interactions, AWaiterThatGivesUpRemovesItsEntryAndResolves) {
  Recorder rec;
  InteractionRegistry r(rec.sink());
  const auto s = common::SessionId::generate();
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return r.request(ask("i3", s), stop.get_token()); });
  wait_pending(r, s, "i3");
  stop.request_stop();
  EXPECT_EQ(waiter.get(), InteractionDecision(decision::Cancelled{}));
  EXPECT_TRUE(r.pending(s).empty());
  EXPECT_EQ(rec.count(), 2u);
  EXPECT_EQ(r.answer(s, "i3", decision::Allow{}).error().kind, InteractionError::Kind::NotFound);
}

TEST(Interactions, ASecondRequestWithTheSameIdCancelsTheFirst) {
  InteractionRegistry r(nullptr);
  const auto s = common::SessionId::generate();
  auto first = std::async(std::launch::async, [&] { return r.request(ask("i4", s)); });
  wait_pending(r, s, "i4");
  std::stop_source stop;
  auto second = std::async(std::launch::async, [&] { return r.request(ask("i4", s), stop.get_token()); });
  EXPECT_EQ(first.get(), InteractionDecision(decision::Cancelled{}));
  wait_pending(r, s, "i4");
  auto answered3 = r.answer(s, "i4", decision::Allow{});
  VANTRO_ASSERT_OK(answered3);
  EXPECT_EQ(second.get(), InteractionDecision(decision::Allow{}));
}

// The question is shown (stored, announced) from `announce`: an answer sent from there, before the
// wait starts, must find it; a question that could not be shown is withdrawn.
TEST(Interactions, AnAnswerSentWhileTheQuestionIsAnnouncedIsTaken) {
  Recorder rec;
  InteractionRegistry r(rec.sink());
  const auto s = common::SessionId::generate();
  std::optional<std::expected<void, InteractionError>> early;
  auto got = r.request(ask("i5", s), {}, [&] {
    early = r.answer(s, "i5", decision::Deny{});
    return true;
  });
  ASSERT_TRUE(early);
  VANTRO_EXPECT_OK(*early);
  EXPECT_EQ(got, InteractionDecision(decision::Deny{}));

  auto withdrawn = r.request(ask("i6", s), {}, [] { return false; });
  EXPECT_EQ(withdrawn, InteractionDecision(decision::Cancelled{}));
  EXPECT_TRUE(r.pending(s).empty());
  EXPECT_EQ(rec.count(), 4u);
}

}  // namespace
}  // namespace vantro::permissions
