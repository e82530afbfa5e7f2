#pragma once
// Sub-agents: a running turn hands a self-contained task to a named agent, which runs one turn in a
// child session of the caller's session; its final answer comes back as text. The per-turn tool host
// is the spawner: `create_agent` calls it for foreground agents, the background task runner for
// background agent tasks.
//
// A child runs the same tool and permission hooks and permission policy as its parent, but none of its
// turn-lifecycle hooks (finishing, failure, compaction). A foreground child shares the
// parent turn's cost meter; a background child gets a fresh copy that shares the live session and
// window totals, and cannot ask the user anything. A foreground child's questions wait in the user's
// turn that delegated (through every generation), so they are shown and answered there.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantro/agent/run.hpp"
#include "vantro/tool_api/services.hpp"

namespace vantro::agent {

// One agent of the host's table: what the child's turn options take from it.
struct AgentDefinition {
  config::ResolvedModel model;
  llm::ModelProviderPtr provider;
  std::vector<std::string> system;
  std::optional<std::vector<std::string>> tools;  // allow-list
  llm::ThinkingIntent thinking{};
};

class TurnToolHost : public tool_api::AgentSpawner, public std::enable_shared_from_this<TurnToolHost> {
 public:
  struct Setup {
    std::map<std::string, AgentDefinition> agents;  // ordered by the bytes of the name
    std::uint32_t depth = 0;                        // of the run the host serves; 0 for a user's turn
    std::shared_ptr<const RunServices> services;
    std::shared_ptr<EventSink> sink;
    std::filesystem::path cwd;
    std::optional<tool_api::ToolSet> tools;
    std::shared_ptr<CheckpointHook> checkpoint_hook;
    std::shared_ptr<HookRunner> hooks;
    // The skills service of a child session; none when empty.
    std::function<std::shared_ptr<tool_api::SkillLoader>(const common::SessionId&)> skills;
  };

  static std::shared_ptr<TurnToolHost> make(Setup setup);

  // The turn's meter, loaded by the dispatcher when the turn begins.
  void replace_cost_meter(std::shared_ptr<CostMeter> meter);

  // Runs the agent's turn in a new child session. Failures (as text): the nesting limit, an unknown
  // agent, the child session not created, the child's turn failing.
  [[nodiscard]] std::expected<tool_api::SpawnOutput, std::string> spawn(tool_api::SpawnRequest request) override;
  std::vector<std::string> agents() const override;

  // The same for a request made by a run at `depth`. A foreground child's questions wait in `asks_in`, the
  // user's turn above every generation; absent, in the requesting turn.
  [[nodiscard]] std::expected<tool_api::SpawnOutput, std::string> spawn_from(
      std::uint32_t depth, tool_api::SpawnRequest request, std::optional<InteractionPlace> asks_in = std::nullopt);

 private:
  explicit TurnToolHost(Setup setup) : setup_(std::move(setup)) {}
  std::shared_ptr<CostMeter> cost_meter() const;

  Setup setup_;
  mutable std::mutex meter_mutex_;
  std::shared_ptr<CostMeter> meter_;
};

}  // namespace vantro::agent
