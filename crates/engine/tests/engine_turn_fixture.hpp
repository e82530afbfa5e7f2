#pragma once
// A started engine on a temporary home with one workspace and one session, answering through a loopback
// chat-completions server; `echo` is asked about, so a turn that runs it waits for the user.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <vantro/testing/chat_server.hpp>
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/store/session.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine::test {

class EngineTurnFixture : public ::testing::Test {
 protected:
  // `model` is the flow map of the one model `m1` in models.yaml.
  explicit EngineTurnFixture(const std::string& model = "{tier: main}") {
    namespace fs = std::filesystem;
    fs::create_directories(home / "config");
    fs::create_directories(root);
    std::ofstream(home / "config" / "models.yaml")
        << "providers:\n  loop:\n    sdk: openai_chat\n    base_url: " << chat.base_url()
        << "\n    models:\n      m1: " << model << "\n";
    // Model titles would take scripted answers meant for the turns.
    std::ofstream(home / "config" / "config.yaml") << "session:\n  auto_title: {enabled: false}\n";
    // A policy that does not load asks about every call, reads in the workspace included.
    std::ofstream(home / "config" / "policy.yaml") << "policy:\n  version: 1\n  default: ask\n  exec:\n    - id: "
                                                      "ask-echo\n      head: \"echo\"\n      effect: ask\n";
    BootstrapOptions options;
    options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    options.object_gc = false;
    options.widgets = false;
    auto started_engine = engine_bootstrap(std::move(options));
    if (!started_engine) {
      ADD_FAILURE() << started_engine.error().message();
      return;
    }
    assembly.emplace(std::move(*started_engine));
    const state::StateDb& db = *assembly->db;
    auto ws = vantro::testing::must(db.workspace_open_path(root, std::nullopt, std::nullopt));
    session_id =
        vantro::testing::must(db.with([&](auto& conn, auto& clock) {
          return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws.workspace.workspace_id});
        })).session_id;
  }
  ~EngineTurnFixture() override {
    if (assembly) assembly->shutdown();
  }

  EngineApi& engine() { return *assembly->engine; }
  Reply<api::SubmitAck> send(std::string request, std::vector<transcript::MessagePart> parts,
                             api::Delivery delivery = api::Delivery::queue) {
    return engine().submit(
        api::Submission{"c", session_id.to_string(), std::move(request), std::move(parts), delivery});
  }
  // The turn an acknowledgement started, or a failure of the test.
  common::TurnId started(const Reply<api::SubmitAck>& ack) {
    EXPECT_TRUE(ack) << (ack ? "" : ack.error().message.fallback);
    if (!ack) return {};
    const auto* accepted = std::get_if<api::submit_ack::Accepted>(&*ack);
    EXPECT_TRUE(accepted && accepted->started_turn_id);
    if (!accepted || !accepted->started_turn_id) return {};
    return vantro::testing::must(common::TurnId::from_str(*accepted->started_turn_id));
  }
  common::TurnId submit(std::string request, std::string text, api::Delivery delivery = api::Delivery::queue) {
    return started(send(std::move(request), {transcript::message_part::Text{std::move(text)}}, delivery));
  }
  // Polls the turn until `done` holds; the turn itself runs on the dispatcher's thread.
  api::TurnState wait_for(const common::TurnId& turn, const std::function<bool(const api::TurnState&)>& done) {
    for (;;) {
      auto state = engine().turn_state(turn);
      if (state && done(*state)) return *state;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  api::TurnState ended(const common::TurnId& turn) {
    return wait_for(turn, [](const api::TurnState& s) { return s.phase == api::TurnPhase::ended; });
  }
  std::int64_t count(const std::string& sql) {
    return vantro::testing::must(assembly->db->with([&](auto& conn, auto&) -> store::sqlite::Result<std::int64_t> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto stepped = stmt->step(); !stepped) return std::unexpected(stepped.error());
      return stmt->int64(0);
    }));
  }
  std::vector<agent::StreamEvent> events(const common::TurnId& turn) {
    std::vector<agent::StreamEvent> out;
    for (const auto& e : engine().hub()->subscribe_session_since(session_id.to_string(), 0).replay) {
      if (e.event->event.turn_id == turn.to_string()) out.push_back(e.event->event);
    }
    return out;
  }
  // The texts of the turn's notices with `code`, in the order they came.
  std::vector<std::string> notices(const common::TurnId& turn, std::string_view code) {
    std::vector<std::string> out;
    for (const auto& event : events(turn))
      if (const auto* notice = std::get_if<agent::payload::Notice>(&event.payload))
        if (notice->code == code) out.push_back(notice->message.fallback);
    return out;
  }

  vantro::testing::TempDir home;
  std::filesystem::path root = home / "ws";
  vantro::testing::ScriptedChatServer chat;
  vantro::testing::ScopedEnv key{"VANTRO_LOOP_API_KEY", "loop-key"};
  std::optional<EngineAssembly> assembly;
  common::SessionId session_id{};
};

}  // namespace vantro::engine::test
