#pragma once
// The records every step of a turn runs on: the run, its shared services, the turn options, the turn
// context through which events, notices and entries go out, the spending meter, the approval memory
// and the link of a background agent task.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantro/common/cost.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/config/app_config.hpp"
#include "vantro/config/checks.hpp"
#include "vantro/agent/loop_error.hpp"
#include "vantro/agent/loop_services.hpp"
#include "vantro/agent/stream_event.hpp"
#include "vantro/state/process_ledger.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/llm/provider.hpp"
#include "vantro/tool_api/registry/tool_registry.hpp"
#include "vantro/tool_api/registry/tool_set.hpp"
#include "vantro/tool_api/services.hpp"

namespace vantro::objects {
class ObjectStore;
}

namespace vantro::agent {

// Shared by every run of an engine and by the runs of its sub-agents.
struct RunServices {
  explicit RunServices(state::StateDb db) : store(std::move(db)), processes(state::process_ledger(store)) {}

  state::StateDb store;
  // The commands of tool calls, written down in the store while they run; handed to tool contexts.
  std::shared_ptr<common::ProcessLedger> processes;
  std::shared_ptr<const objects::ObjectStore> objects;
  tool_api::ToolSet tools;
  std::shared_ptr<PolicyEvaluator> policy;
  std::shared_ptr<InteractionHost> interactions;
  std::shared_ptr<tool_api::TaskRuntime> tasks;
  std::uint64_t max_result_chars = 30000;
  std::uint64_t timeout_secs = 0;  // time budget of one tool call; 0: none
  std::uint64_t task_wait_secs = 60;
  std::uint32_t max_rounds = 150;
  std::uint32_t max_depth = 2;
  float compact_ratio = 0.8F;
  std::uint32_t tail_turns = 4;
  std::uint32_t overflow_retries = 1;
  // Program folders of managed runtimes, handed to tool contexts.
  std::vector<std::filesystem::path> path_dirs;
};

using AgentTaskLink = tool_api::AgentTaskLink;

struct AgentRun {
  // Every optional slot empty, agent "main", depth 0.
  static AgentRun make(std::shared_ptr<const RunServices> services, common::SessionId session,
                       std::filesystem::path cwd, std::shared_ptr<EventSink> sink);

  std::optional<tool_api::ToolSet> tools;  // replaces the services' tools when present
  std::filesystem::path cwd;
  AgentRef agent;
  std::shared_ptr<const RunServices> services;
  std::shared_ptr<EventSink> sink;
  common::SessionId session_id{};
  std::shared_ptr<tool_api::AgentSpawner> spawner;
  std::shared_ptr<AgentTaskLink> task_link;
  std::shared_ptr<tool_api::SkillLoader> skills;
  std::shared_ptr<tool_api::WorktreeHost> worktree_handle;
  std::shared_ptr<CheckpointHook> checkpoint_hook;
  std::shared_ptr<HookRunner> hooks;
  std::uint32_t depth = 0;
};

enum class BudgetAction { Ask, Stop, Warn };
enum class BudgetScope { Turn, Session, Task, Window };
// "turn", "session", "task", "window".
std::string_view budget_scope_name(BudgetScope scope);

// The limits of the policy's budget section other than its rolling windows.
struct BudgetLimits {
  std::optional<double> per_turn;
  std::optional<double> per_session;
  std::optional<double> per_task;
};

// A rolling window's limit, its length, and what every session spent in it before the turn.
struct WindowBudget {
  double amount = 0;
  std::uint32_t hours = 0;
  common::CostByCurrency spent_before;
};

// The budget section of the policy, the cost settings the limits are read in, and the spend of the
// session before the turn. Every window is checked on its own, in order.
struct BudgetSettings {
  BudgetLimits limits;
  std::vector<WindowBudget> windows;
  BudgetAction on_exceeded = BudgetAction::Ask;
  common::CostConfig cost;
  common::CostByCurrency session_spend;
};

namespace budget_verdict {
struct None {};
struct Stop {
  std::string message;
};
struct Ask {
  std::string message;
  BudgetScope scope = BudgetScope::Turn;
};
struct Notice {
  std::string message;
};
}  // namespace budget_verdict
using BudgetVerdict =
    std::variant<budget_verdict::None, budget_verdict::Stop, budget_verdict::Ask, budget_verdict::Notice>;

// The turn's spending meter, shared with the foreground sub-agents of the turn. Each of its parts has
// a lock of its own; no operation holds two. Session and window budgets are checked against a live
// total that the meter shares with the fresh copies made for background sub-agents, so runs side by
// side cannot each spend the whole remaining budget.
class CostMeter {
 public:
  struct Cost {
    std::string currency;
    double amount = 0;
    common::CostSource source = common::CostSource::LocalPricing;
  };
  CostMeter() = default;
  explicit CostMeter(BudgetSettings budget) : budget_(std::move(budget)) {}
  // The meter of a run without anyone watching (a scheduled job): its task budget is checked and it
  // never asks.
  static std::shared_ptr<CostMeter> for_task(BudgetSettings budget);

  // Adds to the turn's spend and to the shared live total.
  void add(const Cost& cost);
  // True when the key is new (it is kept), false when it was given before.
  bool note_key(std::string_view key);
  common::CostByCurrency turn_spend() const;
  // The turn's spend in the display currency; none before the first cost.
  std::optional<common::CostTotal> turn_total() const;
  // The verdict on the budgets not muted: the first scope exceeded (turn, task, session, window), else
  // the first that cannot be measured (given once per scope as a notice).
  BudgetVerdict check_budget();
  void mute_budget(BudgetScope scope);
  // For a background sub-agent: the same limits and live total, an empty turn spend, nothing muted or
  // noted, and the task budget checked.
  std::shared_ptr<CostMeter> fresh_copy() const;

 private:
  struct LiveSpend {
    std::mutex mutex;
    common::CostByCurrency spend;
  };
  BudgetSettings budget_;
  bool task_ = false;
  std::shared_ptr<LiveSpend> live_ = std::make_shared<LiveSpend>();
  mutable std::mutex spend_mutex_;
  common::CostByCurrency spend_;
  mutable std::mutex muted_mutex_;
  std::vector<std::string> muted_;
  mutable std::mutex keys_mutex_;
  std::vector<std::string> keys_;
};

// The turn's memory of calls the user allowed wider than once: exact (tool name, argument text) pairs.
class ApprovedCalls {
 public:
  bool contains(std::string_view tool, std::string_view args) const;
  // Nothing for scope once.
  void remember(transcript::GrantScope scope, std::string_view tool, std::string_view args);

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> calls_;
};

struct StartNotice {
  std::string code;
  std::string message;
  NoticeLevel level = NoticeLevel::Info;
};

struct CompactionModel {
  config::ResolvedModel model;
  llm::ModelProviderPtr provider;
};

struct TurnOptions {
  config::ResolvedModel model;
  std::optional<CompactionModel> compaction;
  std::vector<std::string> system;
  std::vector<StartNotice> start_notices;
  std::optional<std::vector<std::string>> tool_selection;
  common::Purpose purpose{};
  llm::ModelProviderPtr provider;
  std::shared_ptr<CostMeter> cost_meter;
  llm::ThinkingIntent thinking{};
  // The mailbox rows the input came from: deleted in the transaction that stores the input entries.
  std::vector<common::SubmissionId> delivered{};
  // Set by a caller that may give the input back: the steer rows the turn takes before its first round,
  // which would go back with it.
  std::shared_ptr<std::vector<store::MailboxRow>> early_steered{};

  TurnOptions with_shared_state(std::optional<CompactionModel> value) && {
    compaction = std::move(value);
    return std::move(*this);
  }
  TurnOptions with_text_field(common::Purpose value) && {
    purpose = std::move(value);
    return std::move(*this);
  }
  TurnOptions with_text_list(std::optional<std::vector<std::string>> value) && {
    tool_selection = std::move(value);
    return std::move(*this);
  }
  TurnOptions with_system(std::vector<std::string> value) && {
    system = std::move(value);
    return std::move(*this);
  }
};

// Where a turn context writes its notices and error records.
struct StoreAttachment {
  state::StateDb db;
  std::shared_ptr<const objects::ObjectStore> objects;
};

// One turn's (or one manual compaction's) identity and event counter. Only the counter changes after
// creation, so rounds, output sinks and compaction may emit through it from any thread.
class TurnContext {
 public:
  TurnContext(common::SessionId session, common::TurnId turn, AgentRef agent, std::shared_ptr<EventSink> sink,
              std::optional<StoreAttachment> store, std::int64_t turn_seq);

  // Numbers the event (1 for the first, gapless) and hands it to the sink; a sink that throws is logged.
  // Takes no lock.
  void emit(StreamPayload payload) const;
  // Writes the notice entry (when a store is attached) and then emits the notice. A notice that
  // cannot be stored is logged and still emitted.
  void record_notice(NoticeLevel level, std::string_view code, std::string message) const;
  // Stores how a turn that did not complete ended ("failed", "cancelled", "interrupted", "limit_reached") as a
  // "turn_end" event: a later read of the transcript tells it, and the projection passes over a turn that
  // ended so before the model answered it. Nothing is emitted.
  void store_turn_end(std::string_view status) const;
  // Appends the entry through the run's object store under the store lock.
  [[nodiscard]] std::expected<store::StoredEntry, LoopError> append_entry(const AgentRun& run,
                                                                          const store::NewEntry& entry) const;
  // Reports a turn failure: the envelope, a transcript notice for provider failures (not for an
  // interrupted request, and only with a store), then one `error` event.
  void emit_error(const LoopError& error) const;

  const std::string& session_text() const { return session_text_; }
  const std::string& turn_text() const { return turn_text_; }
  const AgentRef& agent() const { return agent_; }
  const common::SessionId& session() const { return session_; }
  const common::TurnId& turn() const { return turn_; }
  std::int64_t turn_seq() const { return turn_seq_; }
  const std::optional<StoreAttachment>& store() const { return store_; }
  std::uint64_t emitted() const { return seq_.load(); }

 private:
  void append_notice(NoticeLevel level, std::string_view code, const transcript::LocalizedMessage& message,
                     std::string_view failure_log, std::string_view log_code) const;

  std::string session_text_;
  std::string turn_text_;
  AgentRef agent_;
  std::shared_ptr<EventSink> sink_;
  mutable std::atomic<std::uint64_t> seq_{0};
  std::optional<StoreAttachment> store_;
  common::SessionId session_;
  common::TurnId turn_;
  std::int64_t turn_seq_ = 0;
};

// The input of one round; tool calls, approval and compaction take their pieces from it.
class HeldObjects;
class PendingCommit;

struct RoundInput {
  TokenUsage turn_usage{};
  std::shared_ptr<const AgentRun> run;
  std::shared_ptr<const TurnOptions> options;
  std::shared_ptr<const TurnContext> context;
  std::shared_ptr<const tool_api::ToolRegistry> registry;
  std::shared_ptr<ApprovedCalls> approved;
  IdTriple ids{};
  std::stop_token cancel{};
  common::TurnId turn_id{};
  std::int64_t turn_seq = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> interaction_wait_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint32_t round_seq = 1;
  std::shared_ptr<std::atomic<std::uint32_t>> interactions = std::make_shared<std::atomic<std::uint32_t>>(0);
  // The answer's writes still held for the first call's start; none outside a round's tool phase.
  std::shared_ptr<PendingCommit> pending{};
  // The running call's held objects, stored with its result; none outside a call.
  std::shared_ptr<const HeldObjects> held_objects{};
};

struct RoundResult {
  RoundStats stats{};
  std::string answer_text;
  std::uint64_t interaction_wait_ms = 0;
  std::uint32_t compactions = 0;
  std::uint32_t interactions = 0;
  bool cancelled = false;
  std::uint8_t stop_reason = 0;
  RoundOutcome outcome = RoundOutcome::FinalAnswer;
};

// Takes the run's checkpoint for the trigger; nothing without a checkpoint hook. A failed snapshot
// comes back as its text for the caller to report.
[[nodiscard]] std::expected<void, std::string> take_turn_checkpoint(const AgentRun& run,
                                                                    const CheckpointTrigger& trigger,
                                                                    const IdTriple& ids);
// Tells a tool call's snapshot that was not taken: logged, and a notice in the turn.
void tell_tool_checkpoint_failure(const TurnContext& context, CheckpointOccasion occasion, std::string_view call_id,
                                  std::string_view tool_name, std::string_view error);
// Tells the failures of the run's snapshots taken behind the turn that came to light since the last call.
void tell_late_checkpoint_failures(const AgentRun& run, const TurnContext& context);

}  // namespace vantro::agent
