// Settings saved while the engine runs apply to the next turn, through a started engine.
#include <gtest/gtest.h>

#include <vantro/testing/chat_server.hpp>
#include "engine_turn_fixture.hpp"

namespace vantro::engine {
namespace {

namespace sse = vantro::testing::chat_sse;

class TurnSettingsTest : public test::EngineTurnFixture {};

TEST_F(TurnSettingsTest, ASavedRoundLimitStopsTheNextTurnAfterItsRounds) {
  ASSERT_TRUE(assembly);
  config::LimitsConfig limits = assembly->config_service->read_snapshot()->config.limits;
  limits.max_rounds = 1;
  auto saved = engine().config_update({.limits = limits});
  ASSERT_TRUE(saved) << saved.error().message.fallback;
  chat.push(sse::call("load", "load_tool", R"({"names":["calculator"]})"));
  chat.push(sse::answer("a second round"));
  const auto turn = submit("r1", "go on");
  EXPECT_EQ(ended(turn).status, agent::TurnStatus{agent::turn_status::LimitReached{}});
  EXPECT_EQ(chat.bodies().size(), 1u);
}

}  // namespace
}  // namespace vantro::engine
