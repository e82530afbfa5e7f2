// The not-wired engine over the whole operation table, and what replacing handles changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "vantro/codec/codec.hpp"
#include "vantro/engine/engine.hpp"
#include "vantro/engine/extension_service.hpp"
#include "vantro/engine/not_wired.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

// Calls an operation with value-initialised arguments and keeps only its error, if any.
template <class R, class... P>
std::optional<transcript::ApiError> call_with_defaults(EngineApi& engine, Reply<R> (EngineApi::*op)(P...)) {
  auto reply = (engine.*op)(std::remove_cvref_t<P>{}...);
  if (reply) return std::nullopt;
  return reply.error();
}

using Caller = std::optional<transcript::ApiError> (*)(EngineApi&);
#define VANTRO_TEST_CALLER(ctx, slot, name, Service, Reply_, params, args, form) \
  +[](EngineApi& e) { return call_with_defaults(e, &EngineApi::name); },
const Caller kCallers[] = {VANTRO_ENGINE_OPERATIONS(VANTRO_TEST_CALLER, ~)};
#undef VANTRO_TEST_CALLER

TEST(NotWiredEngine, EveryOperationAnswersNotWiredUnderItsOwnName) {
  Engine engine = Engine::not_wired();
  ASSERT_EQ(std::size(kCallers), kEngineOperationCount);
  for (std::size_t slot = 0; slot < kEngineOperationCount; ++slot) {
    const OperationInfo& op = kEngineOperations[slot];
    SCOPED_TRACE(std::string(op.name));
    EXPECT_EQ(op.slot, slot);
    auto error = kCallers[slot](engine);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(codec::write_json(*error),
              R"({"code":"engine_not_wired","category":"not_wired","message":{"key":"error.engineNotWired",)"
              R"("args":{"op":")" +
                  std::string(op.name) +
                  R"("},"fallback":"This engine operation is not available"},"retry":{"kind":"never"},)"
                  R"("details":{"op":")" +
                  std::string(op.name) + R"("}})");
    EXPECT_FALSE(error->cause_text.has_value());
  }
}

TEST(NotWiredEngine, ExtensionServiceServesEveryExtensionOperation) {
  testing::TempDir home;
  const config::AppDirs dirs{home / "config", home / "data", home / "state", home / "cache"};
  Engine engine = Engine::not_wired();
  engine.extensions = make_extension_service(make_marketplace(dirs, nullptr), nullptr);
  auto catalog = engine.extension_catalog({});
  VANTRO_ASSERT_OK(catalog);
  EXPECT_TRUE(catalog->installed.empty());
  // Whatever they answer to empty requests, it is not the not-wired error.
  for (std::size_t slot = 68; slot <= 82; ++slot) {
    const OperationInfo& op = kEngineOperations[slot];
    SCOPED_TRACE(std::string(op.name));
    if (auto error = kCallers[slot](engine)) {
      EXPECT_NE(error->code, "engine_not_wired");
    }
  }
}

TEST(NotWiredEngine, TableKeepsTheServicesOwnership) {
  // The routings a reader would not guess from the names.
  auto service_of = [](std::string_view name) {
    for (const auto& op : kEngineOperations)
      if (op.name == name) return op.service;
    return std::string_view{};
  };
  EXPECT_EQ(service_of("workspace_git_generate_commit_message"), "AuxiliaryApi");
  EXPECT_EQ(service_of("task_job_draft"), "AuxiliaryApi");
  EXPECT_EQ(service_of("usage_summary"), "ConfigApi");
  EXPECT_EQ(service_of("config_refresh_prices"), "ConfigApi");
  EXPECT_EQ(service_of("software_catalog"), "ExtensionApi");
  EXPECT_EQ(service_of("turn_diff"), "RevisionApi");
  EXPECT_EQ(kEngineOperations[64].name, "config_refresh_prices");
  EXPECT_EQ(kEngineOperations[91].name, "task_job_delete");
}

class OneTool final : public ToolCatalogApi {
 public:
  Reply<std::vector<api::ToolInfo>> tool_list() override { return std::vector<api::ToolInfo>{{.name = "read_file"}}; }
};

// Records what the engine hands to the workspace and session services.
class Recorder final : public NotWired {
 public:
  Reply<api::WorkspaceSummary> workspace_get(const api::WorkspaceSelector& sel) override {
    selector = sel;
    return api::WorkspaceSummary{};
  }
  Reply<void> session_delete(const common::SessionId&) override {
    if (fail_delete) return std::unexpected(transcript::ApiError::not_found("session", "x"));
    return {};
  }

  std::optional<api::WorkspaceSelector> selector;
  bool fail_delete = false;
};

TEST(NotWiredEngine, ReplacingOneHandleWiresOnlyThatService) {
  Engine engine = Engine::not_wired();
  engine.tool_catalog = std::make_shared<OneTool>();
  auto tools = engine.tool_list();
  VANTRO_ASSERT_OK(tools);
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_EQ(engine.config_get().error().code, "engine_not_wired");
  EXPECT_NE(Engine::not_wired().hub()->instance_id(), engine.hub()->instance_id());
}

TEST(NotWiredEngine, WorkspaceGetPassesAnIdSelectorAndSessionDeleteClearsTheHubOnlyOnSuccess) {
  Engine engine = Engine::not_wired();
  auto recorder = std::make_shared<Recorder>();
  engine.workspaces = recorder;
  engine.sessions = recorder;
  const auto workspace = common::WorkspaceId::generate();
  VANTRO_ASSERT_OK(engine.workspace_get(workspace));
  ASSERT_TRUE(recorder->selector.has_value());
  auto* by_id = std::get_if<api::workspace_selector::Id>(&*recorder->selector);
  ASSERT_NE(by_id, nullptr);
  EXPECT_EQ(by_id->workspace_id, workspace);

  const auto session = common::SessionId::generate();
  engine.hub()->reset_session(session.to_string(), 0);
  recorder->fail_delete = true;
  EXPECT_EQ(engine.session_delete(session).error().code, "session_not_found");
  EXPECT_TRUE(engine.hub()->has_session(session.to_string()));
  recorder->fail_delete = false;
  VANTRO_ASSERT_OK(engine.session_delete(session));
  EXPECT_FALSE(engine.hub()->has_session(session.to_string()));
}

}  // namespace
}  // namespace vantro::engine
