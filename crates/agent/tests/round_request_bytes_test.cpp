// A session's request bodies written on top of the messages written for its last request are the bodies
// written from scratch over a fresh projection, through every change that invalidates what was kept.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <thread>

#include "loop_fixture.hpp"
#include "vantro/agent/round_request.hpp"
#include "vantro/llm/chat/body.hpp"
#include "vantro/llm/chat/written_messages.hpp"

namespace vantro::agent {
namespace {

using testing::must;

class RoundRequestBytesTest : public testing::LoopTest {
 protected:
  void add(std::int64_t turn_seq, transcript::EntryKind kind, std::string data,
           std::optional<common::RoundId> round = std::nullopt) {
    store::NewEntry e{.session_id = session,
                      .turn_seq = turn_seq,
                      .turn_id = turn_ids.try_emplace(turn_seq, common::TurnId::generate()).first->second,
                      .round_id = round,
                      .kind = kind,
                      .data = std::move(data)};
    if (round && kind != transcript::EntryKind::ToolResult) e.source = R"({"provider_id":"p","model_id":"m"})";
    must(db.entry_append(e, *objects));
  }
  void user(std::int64_t turn_seq, std::string_view text) {
    add(turn_seq, transcript::EntryKind::User, fmt::format(R"({{"type":"text","text":"{}"}})", text));
  }
  // A round of reasoning, text and a call whose recorded metadata the chat body drops with a warning.
  common::RoundId call(std::int64_t turn_seq, std::string_view id) {
    const auto round = common::RoundId::generate();
    add(turn_seq, transcript::EntryKind::Thinking, R"({"type":"reasoning","text":"hmm"})", round);
    add(turn_seq, transcript::EntryKind::AssistantText, R"({"type":"text","text":"looking"})", round);
    add(turn_seq, transcript::EntryKind::ToolCall,
        fmt::format(
            R"({{"type":"tool_call","calls":[{{"id":"{}","name":"read","args":"{{}}","raw":{{"itemId":"x"}}}}]}})", id),
        round);
    return round;
  }
  void result(std::int64_t turn_seq, const common::RoundId& round, std::string_view id, std::string files = "") {
    add(turn_seq, transcript::EntryKind::ToolResult,
        fmt::format(R"({{"type":"tool_result","call_id":"{}","name":"read","content":"text of {}"{}}})", id, id, files),
        round);
  }

  struct Body {
    std::string text;
    std::vector<std::string> warnings;
  };
  // The body of the next round's request for `model`, through `services`' database handle.
  Body body(const std::shared_ptr<RunServices>& services, llm::chat::WrittenMessages* written,
            const std::string& model = "m") {
    RoundInput input = round_input(services, tool_api::ToolSet{});
    auto options = std::make_shared<TurnOptions>(*input.options);
    options->model.model_ref = {"p", model};
    options->system = {"be brief"};
    input.options = options;
    const llm::ChatRequest request = must(build_round_request(input, common::RoundId::generate()));
    Body out;
    out.text = llm::chat::write_chat_body(request, *llm::chat::chat_dialect(llm::ProviderKind::DeepSeek), {}, {},
                                          out.warnings, written);
    return out;
  }

  std::map<std::int64_t, common::TurnId> turn_ids;
};

TEST_F(RoundRequestBytesTest, KeptMessagesWriteTheBodiesAFreshProjectionWrites) {
  const std::string file = must(objects->put(std::string(300, 'f'))).to_string();
  const std::string attachment =
      fmt::format(R"(,"files":[{{"name":"notes.txt","mime_type":"text/plain","object_id":"{}","bytes":300}}])", file);
  auto kept = services();
  llm::chat::WrittenMessages written;
  common::RoundId late;
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"first turn",
       [&] {
         user(1, "hello");
         result(1, call(1, "a1"), "a1");
       }},
      {"a call waiting for its result", [&] { late = call(1, "a2"); }},
      {"the result arriving late", [&] { result(1, late, "a2"); }},
      {"a result with an attached file", [&] { result(1, call(1, "a3"), "a3", attachment); }},
      {"a new turn", [&] { user(2, "more"); }},
      {"another model", [] {}},
      {"back to the first model", [] {}},
      {"compaction",
       [&] {
         add(2, transcript::EntryKind::Compaction,
             R"({"from_turn":1,"to_turn":1,"content":"summary","reason":"threshold"})");
         user(3, "after the summary");
       }},
      {"rewind", [&] { must(db.session_rewind(session, 2)); }},
      {"a turn after the rewind",
       [&] {
         user(3, "again");
         result(3, call(3, "b1"), "b1");
       }},
  };
  for (const auto& [name, change] : steps) {
    SCOPED_TRACE(name);
    change();
    const std::string model = name == "another model" ? "other" : "m";
    const Body incremental = body(kept, &written, model);
    auto fresh = std::make_shared<RunServices>(testing::open_db(dir.path()));
    fresh->objects = objects;
    const Body scratch = body(fresh, nullptr, model);
    EXPECT_EQ(incremental.text, scratch.text);
    EXPECT_EQ(incremental.warnings, scratch.warnings);
    // Written twice over the same projection, the record alone makes the body.
    const Body again = body(kept, &written, model);
    EXPECT_EQ(again.text, scratch.text);
    EXPECT_EQ(again.warnings, scratch.warnings);
  }
}

// Changes that reach back into messages written long before, and writes through another handle of the
// same home, never leave kept text where a fresh projection writes something else.
TEST_F(RoundRequestBytesTest, LateChangesToEarlierRoundsAreWrittenAgain) {
  auto kept = services();
  auto other = testing::open_db(dir.path());
  llm::chat::WrittenMessages written;
  common::RoundId open;
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"a call left open, then answered calls",
       [&] {
         user(1, "hello");
         open = call(1, "c1");
         result(1, call(1, "c2"), "c2");
       }},
      {"the next turn", [&] { user(2, "next"); }},
      {"the open call's run starting",
       [&] { add(1, transcript::EntryKind::Event, R"({"type":"tool_exec_start","call_id":"c1"})", open); }},
      {"its result arriving two turns late", [&] { result(1, open, "c1"); }},
      {"a second result for it", [&] { result(1, open, "c1"); }},
      {"a turn written through another handle",
       [&] {
         store::NewEntry e{.session_id = session,
                           .turn_seq = 3,
                           .turn_id = turn_ids.try_emplace(3, common::TurnId::generate()).first->second,
                           .kind = transcript::EntryKind::User,
                           .data = R"({"type":"text","text":"elsewhere"})"};
         must(other.entry_append(e, *objects));
       }},
      {"a rewind through the other handle", [&] { must(other.session_rewind(session, 2)); }},
      {"a call of the same id after the rewind", [&] { result(2, call(2, "c1"), "c1"); }},
  };
  for (const auto& [name, change] : steps) {
    SCOPED_TRACE(name);
    change();
    const Body incremental = body(kept, &written);
    auto fresh = std::make_shared<RunServices>(testing::open_db(dir.path()));
    fresh->objects = objects;
    const Body scratch = body(fresh, nullptr);
    EXPECT_EQ(incremental.text, scratch.text);
    EXPECT_EQ(incremental.warnings, scratch.warnings);
  }
}

// More sessions in turn than the record keeps: each body is still the one written from scratch.
TEST_F(RoundRequestBytesTest, SessionsInTurnBeyondTheRecordsRoom) {
  auto kept = services();
  llm::chat::WrittenMessages written(2);
  std::vector<common::SessionId> sessions{session};
  const auto workspace = must(db.session_get(session)).workspace_id;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(must(db.with([&](auto& conn, auto& clock) {
                         return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = workspace});
                       })).session_id);
  }
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      SCOPED_TRACE(fmt::format("round {} session {}", round, i));
      session = sessions[i];
      turn_ids.clear();
      user(round + 1, fmt::format("s{} r{}", i, round));
      if (round == 1) result(round + 1, call(round + 1, fmt::format("c{}", i)), fmt::format("c{}", i));
      const Body incremental = body(kept, &written);
      auto fresh = std::make_shared<RunServices>(testing::open_db(dir.path()));
      fresh->objects = objects;
      EXPECT_EQ(incremental.text, body(fresh, nullptr).text);
    }
  }
}

// Two threads building the same session's next request at once, through one database handle and one
// record, each get the body written from scratch.
TEST_F(RoundRequestBytesTest, TwoThreadsOnOneSessionGetTheFreshBody) {
  auto kept = services();
  llm::chat::WrittenMessages written;
  for (int seq = 1; seq <= 6; ++seq) {
    SCOPED_TRACE(seq);
    user(seq, fmt::format("turn {}", seq));
    if (seq % 2 == 0) result(seq, call(seq, fmt::format("c{}", seq)), fmt::format("c{}", seq));
    auto fresh = std::make_shared<RunServices>(testing::open_db(dir.path()));
    fresh->objects = objects;
    const Body scratch = body(fresh, nullptr);
    std::array<Body, 2> bodies;
    {
      std::jthread a([&] { bodies[0] = body(kept, &written); });
      std::jthread b([&] { bodies[1] = body(kept, &written); });
    }
    EXPECT_EQ(bodies[0].text, scratch.text);
    EXPECT_EQ(bodies[1].text, scratch.text);
    EXPECT_EQ(bodies[1].warnings, scratch.warnings);
  }
}

}  // namespace
}  // namespace vantro::agent
