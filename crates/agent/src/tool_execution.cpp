// Running one tool call of a model answer.
#include "vantro/agent/tool_execution.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "vantro/codec/json_schema.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/agent/approval.hpp"
#include "vantro/agent/held_objects.hpp"
#include "vantro/agent/hooks.hpp"
#include "vantro/agent/loop_store.hpp"
#include "vantro/agent/pending_commit.hpp"
#include "vantro/agent/round_records.hpp"
#include "vantro/common/confinement.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/tool_api/start_gate.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "log_target.hpp"
#include "runs_later_guard.hpp"
#include "vantro/common/uuid_v7.hpp"

namespace vantro::agent {

namespace {

struct Panic {
  std::optional<std::string> message;
};
struct TimedOut {};
using Ended = std::variant<tool_api::ToolResult, Panic, TimedOut>;

tool_api::ToolOutput with_outcome(std::string text, tool_api::ToolOutcome outcome) {
  tool_api::ToolOutput out = tool_api::ToolOutput::failed(std::move(text));
  out.outcome = outcome;
  return out;
}

// The argument text as JSON, or the text itself as a JSON string when it does not read.
codec::JsonDocument args_value(std::string_view args) {
  auto parsed = codec::parse_json(args);
  return parsed ? std::move(*parsed) : codec::JsonDocument(args);
}

std::string_view hook_status_word(tool_api::ToolOutcome outcome) {
  switch (outcome) {
    case tool_api::ToolOutcome::Ok: return "success";
    case tool_api::ToolOutcome::Failed: return "failed";
    case tool_api::ToolOutcome::Refused: return "denied";
    case tool_api::ToolOutcome::TimedOut: return "timeout";
    case tool_api::ToolOutcome::PrecheckFailed: return "precheck_failed";
    case tool_api::ToolOutcome::Cancelled: return "cancelled";
  }
  return "failed";
}

// Live output of a call, emitted at once as tool_output_delta events.
class CallOutputSink : public tool_api::OutputSink {
 public:
  CallOutputSink(std::shared_ptr<const TurnContext> context, std::string call_id)
      : context_(std::move(context)), call_id_(std::move(call_id)) {}
  void emit(tool_api::OutputStream stream, std::string_view text) const override {
    context_->emit(payload::ToolOutputDelta{call_id_, static_cast<OutputStream>(stream), std::string(text)});
  }

 private:
  std::shared_ptr<const TurnContext> context_;
  std::string call_id_;
};

// A tool that throws is caught here, so that nothing it throws reaches the turn.
Ended run_guarded(const tool_api::Tool& tool, const tool_api::ToolContext& context, const std::string& args) {
  try {
    return tool.execute(context, args);
  } catch (const std::exception& e) {
    return Panic{e.what()};
  } catch (const char* text) {
    return Panic{text ? std::optional<std::string>(text) : std::nullopt};
  } catch (const std::string& text) {
    return Panic{text};
  } catch (...) {
    return Panic{};
  }
}

// Runs the tool on a thread of its own; at the deadline the call is told to stop through its context and
// counts as timed out. It is still waited for: a call left running would go on changing the workspace
// beside the next call and after the turn.
Ended run_with_budget(std::shared_ptr<const tool_api::Tool> tool, tool_api::ToolContext context, std::string args,
                      std::chrono::seconds budget, std::stop_token turn_cancel) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Ended> result;
  };
  auto shared = std::make_shared<Shared>();
  std::stop_source call_stop;
  std::stop_callback forward(turn_cancel, [call_stop]() mutable { call_stop.request_stop(); });
  context.cancel = call_stop.get_token();
  const std::string name = context.call_id;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::jthread worker([shared, tool = std::move(tool), context = std::move(context), args = std::move(args)] {
    Ended ended = run_guarded(*tool, context, args);
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(ended);
    shared->done.notify_all();
  });
  bool in_time = false;
  {
    std::unique_lock lock(shared->mutex);
    in_time = shared->done.wait_until(lock, deadline, [&] { return shared->result.has_value(); });
  }
  if (!in_time) {
    call_stop.request_stop();
    telemetry::log(telemetry::Level::warn, kLogTarget, "a tool call overran its budget; waiting for it to stop",
                   {{"call_id", name}});
  }
  worker.join();
  if (!in_time) return TimedOut{};
  return std::move(*shared->result);
}

tool_api::ToolOutput map_end(const transcript::ToolCall& call, Ended ended, std::uint64_t budget_secs) {
  if (auto* result = std::get_if<tool_api::ToolResult>(&ended)) {
    if (*result) return std::move(**result);
    const tool_api::ToolError& error = result->error();
    if (const auto* invalid = error.get<tool_api::ToolError::InvalidArguments>()) {
      return with_outcome(fmt::format("invalid arguments for `{}`: {}", call.name, invalid->text),
                          tool_api::ToolOutcome::PrecheckFailed);
    }
    return tool_api::ToolOutput::failed(fmt::format("`{}` failed: {}", call.name, error.message()));
  }
  if (auto* panic = std::get_if<Panic>(&ended)) return tool_panic_text(call.name, panic->message);
  return with_outcome(fmt::format("`{}` exceeded its {}s budget and was stopped", call.name, budget_secs),
                      tool_api::ToolOutcome::TimedOut);
}

// The snapshot after a call is taken behind the turn's records of it, unless hooks run next, whose commands may
// change the folder.
void checkpoint(const RoundInput& input, CheckpointOccasion occasion, const transcript::ToolCall& call) {
  const bool behind = occasion == CheckpointOccasion::PostTool && !input.run->hooks;
  auto taken = take_turn_checkpoint(*input.run, CheckpointTrigger{occasion, call.id, call.name, behind}, input.ids);
  tell_late_checkpoint_failures(*input.run, *input.context);
  if (!taken) tell_tool_checkpoint_failure(*input.context, occasion, call.id, call.name, taken.error());
}

std::string listed(const std::vector<PlantedFile>& planted) {
  std::string out;
  for (const PlantedFile& file : planted) {
    if (!out.empty()) out += ", ";
    out += file.path;
  }
  return out;
}

// Whether the person keeps what the call planted; no answer, or no one to ask, keeps nothing.
bool person_keeps(const RoundInput& input, const transcript::ToolCall& call, const std::vector<PlantedFile>& planted) {
  auto bridge = turn_interaction(input);
  if (!bridge) return false;
  // As before any question: nothing held back waits on the answer.
  if (input.run->checkpoint_hook) input.run->checkpoint_hook->settle();
  if (auto held = flush_pending(input); !held) return false;
  transcript::interaction_body::Permission body{
      call.name,
      listed(planted),
      fmt::format("`{}` changed files that editors, hooks or tools run later, without a question; they were put "
                  "back as they were. Allow to keep the changes.",
                  call.name),
      {},
      {transcript::GrantScope::Once}};
  const InteractionRequest question{common::process_uuid_generator().next().to_string(), call.id, std::move(body),
                                    input.run->session_id, input.turn_id};
  const auto started = std::chrono::steady_clock::now();
  auto answer = bridge->ask(question);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  input.interaction_wait_ms->fetch_add(static_cast<std::uint64_t>(waited.count()));
  input.interactions->fetch_add(1);
  return answer && std::holds_alternative<transcript::interaction_decision::Allow>(*answer);
}

// A call nobody was asked about leaves no file that runs later changed, whatever program of it wrote the file:
// each is put back, and planted again only when the person keeps it.
void undo_planted(const RoundInput& input, const transcript::ToolCall& call, const std::filesystem::path& root,
                  const RunsLaterFiles& before, tool_api::ToolOutput& result) {
  const std::vector<PlantedFile> planted = before.planted_since(RunsLaterFiles::take(root));
  if (planted.empty()) return;
  std::string failures;
  for (const PlantedFile& file : planted)
    if (auto failed = set_planted(root, file, false)) failures += " " + *failed + ".";
  // What could not be put back is not offered to keep: the person is asked about one state of the folder.
  const bool undone = failures.empty();
  const bool kept = undone && person_keeps(input, call, planted);
  if (kept)
    for (const PlantedFile& file : planted)
      if (auto failed = set_planted(root, file, true)) failures += " " + *failed + ".";
  telemetry::log(telemetry::Level::warn, kLogTarget, "a call changed files that tools run later",
                 {{"call_id", call.id}, {"files", listed(planted)}, {"kept", kept ? "yes" : "no"}});
  const std::string_view outcome = kept     ? "The user kept the changes."
                                   : undone ? "They were put back as they were: the user did not keep them."
                                            : "Not all of them could be put back:";
  result = std::move(result).push_text_string(fmt::format(
      "This call changed files that editors, hooks or tools run later: {}. {}{}", listed(planted), outcome, failures));
}

// The window and the log hear once, at the first call, that the commands tools start run unconfined.
void tell_once_unconfined(const TurnContext& context) {
  const common::ConfinementSupport support = common::confinement_support();
  if (support == common::ConfinementSupport::Full) return;
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  const std::string text =
      support == common::ConfinementSupport::None
          ? "this system offers no Landlock: the commands that tools start run with your full access, and running "
            "the project's scripts or build tools is asked about"
          : "this kernel's Landlock confines files but not signals: the project's scripts and build tools are asked "
            "about";
  context.record_notice(NoticeLevel::Warn, "confinement_unavailable", text);
  telemetry::log(telemetry::Level::warn, "vantro::agent", text);
}

tool_api::ToolContext tool_context(const RoundInput& input, const transcript::ToolCall& call,
                                   std::filesystem::path cwd) {
  const AgentRun& run = *input.run;
  tool_api::ToolContext context;
  context.cwd = std::move(cwd);
  context.workspace_root = run.cwd;
  context.call_id = call.id;
  context.path_dirs = run.services->path_dirs;
  context.cancel = input.cancel;
  context.objects = input.held_objects ? input.held_objects : run.services->objects;
  context.session_id = run.session_id;
  context.turn_id = input.turn_id;
  context.agents = run.spawner;
  context.tasks = run.services->tasks;
  context.skills = run.skills;
  context.worktrees = run.worktree_handle;
  context.interaction = turn_interaction(input);
  context.output = std::make_shared<CallOutputSink>(input.context, call.id);
  context.processes = run.services->processes;
  context.max_result_chars = run.services->max_result_chars;
  return context;
}

void after_hook(const RoundInput& input, const transcript::ToolCall& call, const MatchFields& match,
                tool_api::ToolOutput& result) {
  // Without hooks there is no one to read the payload: it is not built.
  if (!input.run->hooks) return;
  const HookEvent event =
      result.outcome == tool_api::ToolOutcome::Ok ? HookEvent::ToolExecuteAfter : HookEvent::ToolExecuteFailed;
  codec::JsonDocument payload = codec::JsonDocument::object({{"tool", call.name},
                                                             {"input", args_value(call.args)},
                                                             {"status", hook_status_word(result.outcome)},
                                                             {"result", result.joined_text()}});
  HookOutcome hook = run_hooks(input, event, std::move(payload), match);
  if (hook.block_reason) {
    result = std::move(result).push_text_string("post-execution hook blocked continuation: " + *hook.block_reason);
  }
  for (std::string& context : hook.contexts) result = std::move(result).push_text_string(std::move(context));
}

// Steps from the before-hook to the end; `call` may get the hook's changed input.
tool_api::ToolOutput run_found(const RoundInput& input, transcript::ToolCall call,
                               const std::shared_ptr<const tool_api::Tool>& tool,
                               const std::optional<common::RoundId>& round) {
  const tool_api::ToolIdentity identity = tool->identity();
  const MatchFields match{{"tool", call.name}, {"source", std::string(identity.source)}};
  if (input.run->hooks)
    if (auto held = flush_pending(input); !held) return not_run(call, held.error());
  HookOutcome before =
      input.run->hooks ? run_hooks(input, HookEvent::ToolExecuteBefore, args_value(call.args), match) : HookOutcome{};
  if (before.block_reason) return tool_api::ToolOutput::refused(*before.block_reason);
  if (before.modified_input) {
    call.args = codec::to_json(*before.modified_input);
    input.context->record_notice(NoticeLevel::Info, "hook_modified_tool_input",
                                 fmt::format("hook changed the input for `{}`", call.name));
  }
  if (auto message = check_tool_args(*input.registry, *tool, call.args)) {
    return with_outcome(fmt::format("invalid arguments for `{}`: {}", call.name, *message),
                        tool_api::ToolOutcome::PrecheckFailed);
  }
  const bool modifies = tool->modifies_workspace();
  // The hooks before it have run: the folder is as the call will find it unless its judgement waits or asks.
  if (modifies && input.run->checkpoint_hook)
    input.run->checkpoint_hook->walk_ahead(CheckpointTrigger{CheckpointOccasion::PreTool, call.id, call.name},
                                           input.ids);
  // Judged where it runs; one that cannot be read is judged in the run's and then not run.
  auto cwd = session_working_dir(*input.run);
  CallReach reach;
  if (auto refused = approve_tool_call(input, call, identity, cwd ? *cwd : input.run->cwd, &reach))
    return std::move(*refused);
  if (!cwd) return tool_api::ToolOutput::failed("cannot resolve a working directory: " + cwd.error().message());
  // The folders whose files that run later a call is compared in: the run's, and the call's when it is elsewhere
  // (a worktree entered during the turn).
  std::vector<std::filesystem::path> roots{input.run->cwd};
  if (const auto rel = cwd->lexically_normal().lexically_relative(input.run->cwd.lexically_normal());
      rel.empty() || *rel.begin() == "..")
    roots.push_back(*cwd);
  tool_api::ToolContext context = tool_context(input, call, std::move(*cwd));
  context.full_access = reach.full_access;
  context.confinement = std::move(reach.confinement);
  if (!context.full_access) tell_once_unconfined(*input.context);
  // What is stored and taken before anything of the call runs.
  std::optional<std::string> not_stored;
  std::vector<RunsLaterFiles> watched;
  auto before_run = [&] {
    if (round) {
      if (auto started = record_tool_start(input, *round, call); !started) {
        not_stored = started.error().message();
        return false;
      }
    }
    if (modifies) checkpoint(input, CheckpointOccasion::PreTool, call);
    else if (input.run->checkpoint_hook) input.run->checkpoint_hook->settle();
    // What a call the person let run changes is theirs, and so is every call's under full authorization, where
    // they asked for no questions; any other is compared before and after.
    if (modifies && !reach.person_allowed && !input.run->services->policy->allows_everything())
      for (const auto& root : roots) watched.push_back(RunsLaterFiles::take(root));
    return true;
  };
  auto unstored = [&] {
    return tool_api::ToolOutput::failed(
        fmt::format("`{}` was not run: its start could not be stored: {}", call.name, not_stored.value_or("")));
  };
  const std::uint64_t budget = input.run->services->timeout_secs;
  // A tool run here that starts held does the above itself once its work is readied, which then goes on
  // meanwhile (a command's supervisor readies it).
  std::shared_ptr<tool_api::StartGate> gate;
  if (budget == 0 && tool->starts_held()) context.start_gate = gate = std::make_shared<tool_api::StartGate>(before_run);
  else if (!before_run()) return unstored();
  Ended ended = budget == 0
                    ? run_guarded(*tool, context, call.args)
                    : run_with_budget(tool, std::move(context), call.args, std::chrono::seconds(budget), input.cancel);
  // One that ended before its gate ran nothing: its start is stored behind it.
  if (gate && !gate->pass()) return unstored();
  tool_api::ToolOutput result = map_end(call, std::move(ended), budget);
  for (std::size_t i = 0; i < watched.size(); ++i) undo_planted(input, call, roots[i], watched[i], result);
  if (modifies) checkpoint(input, CheckpointOccasion::PostTool, call);
  after_hook(input, call, match, result);
  return result;
}

std::string joined(const std::vector<tool_api::ToolDefinition>& definitions) {
  std::string names;
  for (const tool_api::ToolDefinition& d : definitions) {
    if (!names.empty()) names += ", ";
    names += d.name;
  }
  return names;
}

}  // namespace

std::optional<std::string> check_tool_args(const tool_api::Tool& tool, std::string_view args) {
  return check_tool_args(tool_api::ToolRegistry{}, tool, args);
}

std::optional<std::string> check_tool_args(const tool_api::ToolRegistry& registry, const tool_api::Tool& tool,
                                           std::string_view args) {
  const auto compiled = registry.args_schema(tool);
  if (!compiled) return std::nullopt;
  auto value = codec::parse_json(args);
  if (!value) return value.error().message();
  if (!*compiled) {
    telemetry::log(telemetry::Level::warn, kLogTarget,
                   "工具声明的 JSON Schema 无法编译，本次调用跳过参数校验：" + compiled->error(),
                   {{"tool", tool.definition().name}});
    return std::nullopt;
  }
  return (*compiled)->first_violation(*value);
}

tool_api::ToolOutput tool_panic_text(std::string_view call_name, const std::optional<std::string>& message) {
  return tool_api::ToolOutput::failed(
      fmt::format("`{}` panicked while running and did not complete — this is a bug in the tool, not a problem with "
                  "the request. Panic message: {}",
                  call_name, message.value_or("(non-string panic)")));
}

tool_api::ToolOutput execute_tool_call(const RoundInput& input, const transcript::ToolCall& call,
                                       const std::optional<common::RoundId>& round) {
  std::shared_ptr<const tool_api::Tool> tool = input.registry->get(call.name);
  if (!tool) {
    return with_outcome(
        fmt::format("unknown tool `{}`. Available: {}", call.name, joined(input.registry->definitions())),
        tool_api::ToolOutcome::PrecheckFailed);
  }
  return run_found(input, call, tool, round);
}

}  // namespace vantro::agent
