// Running the hook commands of one event and folding their results into one outcome.
#include "vantro/permissions/hook_runner.hpp"

#include <fmt/format.h>

#include "vantro/common/child_process.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/permissions/hook_io.hpp"

namespace vantro::permissions {
namespace {

// What one command gave: nothing, a failure message, a block reason, or a reply.
struct CommandResult {
  enum class Kind { Nothing, Failure, Block, Reply, Cancelled };
  Kind kind = Kind::Nothing;
  std::string text;
  std::optional<CommandResponse> reply;
};

std::string trimmed_text(const common::Capture& c) {
  return std::string(common::trim_unicode_white_space(common::utf8_lossy(c.bytes)));
}

CommandResult interpret(std::string_view event, const common::RunResult& run, std::uint64_t timeout_secs) {
  using K = CommandResult::Kind;
  if (run.end == common::RunEnd::Cancelled) return {K::Cancelled, fmt::format("hook {} cancelled", event), {}};
  if (run.end == common::RunEnd::TimedOut)
    return {K::Failure, fmt::format("hook {} timed out after {}s", event, timeout_secs), {}};
  const std::string out = trimmed_text(run.out);
  const std::string err = trimmed_text(run.err);
  if (run.status.code() == 0) {
    if (out.empty()) return {};
    auto reply = read_command_response(out);
    if (!reply) return {K::Failure, fmt::format("hook {} returned invalid JSON: {}", event, reply.error()), {}};
    return {K::Reply, {}, std::move(*reply)};
  }
  if (run.status.code() == 2) {
    std::string reason = !err.empty() ? err : !out.empty() ? out : fmt::format("hook {} blocked the operation", event);
    return {K::Block, std::move(reason), {}};
  }
  const std::string status = run.status.code() ? fmt::format("exit code: {}", *run.status.code())
                                               : run.status.describe();  // a signal ended it
  return {K::Failure, fmt::format("hook {} exited with {}{}", event, status, err.empty() ? "" : ": " + err), {}};
}

// Applies a reply; false when it ends the run.
bool apply(HookOutcome& outcome, CommandResponse reply) {
  return std::visit(common::Overloaded{
                        [](reply::Continue&) { return true; },
                        [&](reply::Block& b) {
                          outcome.block = std::move(b.reason);
                          return false;
                        },
                        [&](reply::Modify& m) {
                          outcome.input = std::move(m.input);
                          return true;
                        },
                        [&](reply::AddContext& a) {
                          outcome.contexts.push_back(std::move(a.content));
                          return true;
                        },
                        [&](reply::Allow& a) {
                          outcome.decision = HookDecision{HookDecision::Kind::Allow, std::move(a.reason)};
                          return true;
                        },
                        [&](reply::Deny& d) {
                          outcome.decision = HookDecision{HookDecision::Kind::Deny, std::move(d.reason)};
                          return true;
                        },
                    },
                    reply);
}

}  // namespace

HookSetRunner::HookSetRunner(std::shared_ptr<const HookSet> set, HookShell shell,
                             std::shared_ptr<common::ProcessLedger> ledger)
    : set_(std::move(set)), shell_(std::move(shell)), ledger_(std::move(ledger)) {}

HookOutcome HookSetRunner::run(const HookInput& input, std::stop_token cancel) {
  HookOutcome outcome;
  const auto& rules = set_->rules(input.event);
  if (rules.empty()) return outcome;
  const std::string_view event = hook_event_name(input.event);
  const std::string project_dir = common::utf8_lossy(input.cwd.string());

  for (const auto& rule : rules) {
    if (!rule.applies(input.match_fields)) continue;
    // Hooks may have side effects: once the turn is cancelled, no further command starts.
    if (cancel.stop_requested()) {
      outcome.failures.push_back(fmt::format("hook {} cancelled", event));
      return outcome;
    }
    const codec::JsonDocument& payload = outcome.input ? *outcome.input : input.payload;
    auto request = hook_request_line(input.event, input.session_id, input.cwd, payload);
    if (!request) {
      outcome.failures.push_back(fmt::format("hook {} request failed: {}", event, request.error()));
      continue;
    }
    common::SpawnOptions spawn;
    spawn.program = shell_.program;
    spawn.args = shell_.args;
    spawn.args.push_back(rule.command);
    spawn.cwd = input.cwd;
    spawn.env.set = {{"VANTRO_PROJECT_DIR", project_dir},
                     {"VANTRO_SESSION_ID", input.session_id},
                     {"VANTRO_HOOK_EVENT", std::string(event)}};
    spawn.stdin_data = std::move(*request);
    // A hook outlives neither its own end nor this program's, as a tool's command does not.
    spawn.contain = true;
    spawn.ledger = ledger_;
    common::RunOptions limits;
    // Limits beyond a century are no limit at all; capping them keeps the milliseconds finite.
    limits.timeout = std::chrono::milliseconds(std::min<std::uint64_t>(rule.timeout_secs, 3'000'000'000) * 1000);
    limits.stop = cancel;
    limits.grace = std::chrono::milliseconds(0);  // a hook past its limit is killed outright
    auto ran = common::run_process(spawn, limits);
    if (!ran) {
      const bool start = ran.error().operation == "spawn" || ran.error().operation == "chdir";
      outcome.failures.push_back(start ? fmt::format("hook {} could not start: {}", event, ran.error().message())
                                       : fmt::format("hook {} failed: {}", event, ran.error().message()));
      continue;
    }
    CommandResult result = interpret(event, *ran, rule.timeout_secs);
    switch (result.kind) {
      case CommandResult::Kind::Nothing: break;
      case CommandResult::Kind::Failure: outcome.failures.push_back(std::move(result.text)); break;
      case CommandResult::Kind::Cancelled: outcome.failures.push_back(std::move(result.text)); return outcome;
      case CommandResult::Kind::Block: outcome.block = std::move(result.text); return outcome;
      case CommandResult::Kind::Reply:
        if (!apply(outcome, std::move(*result.reply))) return outcome;
        break;
    }
  }
  return outcome;
}

}  // namespace vantro::permissions
