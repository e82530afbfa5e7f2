// The permission decision: verdicts to outcomes, the model review under its time limit, the decision
// log lines, grants, and the god-mode wrapper.
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/permissions/confinement_policy.hpp"
#include "vantro/permissions/evaluator.hpp"
#include "vantro/permissions/review_view.hpp"

namespace vantro::permissions {
namespace {

using Level = PolicyLogLine::Level;

// Where a review running on its own thread leaves its verdict; shared so an abandoned review can
// still finish into it.
struct ReviewSlot {
  std::mutex mutex;
  std::condition_variable_any done;
  std::optional<ReviewVerdict> verdict;
};

}  // namespace

std::string logged_args(const PolicyRequest& request) {
  codec::JsonDocument args;
  codec::RecordReadError error;
  // Arguments that are not JSON cannot be redacted member by member; they are cut all the same.
  if (!codec::parse_json(request.args, args, error)) return common::truncate_chars(request.args, kArgsPreviewChars);
  return common::truncate_chars(codec::to_json(review_args_view(request.tool, args)), kArgsPreviewChars);
}

std::vector<std::pair<std::string, std::string>> PolicyEvaluator::call_fields(const PolicyRequest& request) const {
  return {{"session_id", request.session_id.to_string()},
          {"turn_id", request.turn_id.to_string()},
          {"tool", request.tool},
          {"args", logged_args(request)}};
}

void PolicyEvaluator::log_decision(const PolicyRequest& request, std::string_view decision,
                                   std::string_view reason) const {
  if (!options_.log.wants(Level::Info)) return;
  auto fields = call_fields(request);
  fields.emplace_back("decision", std::string(decision));
  fields.emplace_back("reason", std::string(reason));
  options_.log({Level::Info, "policy 决策", std::move(fields)});
}

transcript::InteractionBody PolicyEvaluator::permission_request(const PolicyRequest& request, std::string reason,
                                                                bool full_access) const {
  transcript::interaction_body::Permission p;
  p.tool = request.tool;
  p.args_preview = common::truncate_chars(request.args, kArgsPreviewChars);
  p.reason = std::move(reason);
  if (full_access) p.caveats.emplace_back(kFullAccessCaveat);
  p.offered_scopes = {transcript::GrantScope::Once, transcript::GrantScope::Turn};
  p.grant_preview = grant_preview(request.tool, request.args);
  // Grants are command rules, which only POSIX command lines are matched against: under another
  // shell a lasting grant would never apply, and the user would be asked again every time.
  if (options_.shell_backend != ShellBackend::Posix) p.grant_preview.reset();
  if (p.grant_preview) {
    p.offered_scopes.push_back(transcript::GrantScope::Session);
    // An untrusted project's grants file cannot allow anything, so its scope is not offered.
    if (options_.project_trusted && options_.project_trusted(request.workspace))
      p.offered_scopes.push_back(transcript::GrantScope::Workspace);
    p.offered_scopes.push_back(transcript::GrantScope::Global);
  }
  return p;
}

PermissionOutcome PolicyEvaluator::decide(const PolicyRequest& request, std::stop_token stop) {
  UsedLoad used;
  PolicyVerdict verdict = evaluate(request, &used);
  return outcome_of(request, std::move(verdict), used, std::move(stop));
}

FirstOutcome PolicyEvaluator::decide_at_once(const PolicyRequest& request) {
  UsedLoad used;
  PolicyVerdict verdict = evaluate(request, &used);
  if (!std::holds_alternative<verdict::Review>(verdict)) return outcome_of(request, std::move(verdict), used, {});
  // Judging again would read the policy again and log its warnings twice: the verdict is carried.
  return PendingOutcome([this, request, verdict = std::move(verdict)](std::stop_token stop) {
    return outcome_of(request, verdict, nullptr, std::move(stop));
  });
}

PermissionOutcome PolicyEvaluator::outcome_of(const PolicyRequest& request, PolicyVerdict verdict, const UsedLoad& used,
                                              std::stop_token stop) {
  return std::visit(common::Overloaded{
                        [&](verdict::Allow& v) -> PermissionOutcome {
                          log_decision(request, "allow", v.full_access ? kFullAccessCaveat : "");
                          return outcome::Allow{v.full_access, confinement_of(request, used)};
                        },
                        [&](verdict::Deny& v) -> PermissionOutcome {
                          log_decision(request, "deny", v.reason);
                          return outcome::Deny{std::move(v.reason)};
                        },
                        [&](verdict::Reject& v) -> PermissionOutcome {
                          log_decision(request, "reject", v.reason);
                          return outcome::Reject{std::move(v.reason)};
                        },
                        [&](verdict::Ask& v) -> PermissionOutcome {
                          log_decision(request, "ask", v.reason);
                          return outcome::Ask{permission_request(request, std::move(v.reason), v.full_access),
                                              v.full_access, confinement_of(request, used)};
                        },
                        [&](verdict::Review& v) -> PermissionOutcome {
                          log_decision(request, "review", v.reason);
                          return after_review(request, v.reason, v.context, v.full_access, stop);
                        },
                    },
                    verdict);
}

PermissionOutcome PolicyEvaluator::after_review(const PolicyRequest& request, const std::string& uncertainty,
                                                const codec::JsonDocument& context, bool full_access,
                                                std::stop_token stop) {
  auto ask_after = [&](std::string_view label, std::string reason) -> PermissionOutcome {
    log_decision(request, label, reason);
    return outcome::Ask{permission_request(request, std::move(reason), full_access), full_access,
                        confinement_of(request)};
  };
  if (!options_.reviewer) return ask_after("ask_after_review", uncertainty + "; model review: no reviewer");

  auto slot = std::make_shared<ReviewSlot>();
  std::stop_source review_stop;
  // The review may outlive this call when the limit strikes; it owns copies of what it reads.
  std::thread([reviewer = options_.reviewer, request, uncertainty, context, slot, token = review_stop.get_token()] {
    ReviewVerdict v = reviewer->review(request, uncertainty, context, token);
    std::lock_guard lock(slot->mutex);
    slot->verdict = std::move(v);
    slot->done.notify_all();
  }).detach();

  std::optional<ReviewVerdict> verdict;
  {
    std::unique_lock lock(slot->mutex);
    slot->done.wait_for(lock, stop, options_.review_limit, [&] { return slot->verdict.has_value(); });
    verdict = std::move(slot->verdict);
  }
  if (!verdict && stop.stop_requested()) {
    review_stop.request_stop();
    return ask_after("ask_after_review", uncertainty + "; model review: cancelled");
  }
  if (!verdict) {
    review_stop.request_stop();
    const auto secs = options_.review_limit.count();
    options_.log({Level::Error, fmt::format("模型审核超过 {}s 未完成，改为直接询问用户", secs), call_fields(request)});
    return ask_after("ask_after_review", fmt::format("{}; model review: {}", uncertainty,
                                                     fmt::format("model review timed out after {}s", secs)));
  }
  return std::visit(common::Overloaded{
                        [&](review_verdict::Allow& a) -> PermissionOutcome {
                          auto fields = call_fields(request);
                          fields.emplace_back("model_reason", a.reason);
                          options_.log({Level::Info, "模型审核允许不确定操作", std::move(fields)});
                          log_decision(request, "allow_after_review", a.reason);
                          // A review lets a call run; it never widens what the call reaches.
                          return outcome::Allow{false, confinement_of(request)};
                        },
                        [&](review_verdict::Block& b) {
                          return ask_after("ask_after_review_block",
                                           fmt::format("{}; model review blocked: {}", uncertainty, b.reason));
                        },
                        [&](review_verdict::Failed& f) {
                          return ask_after("ask_after_review",
                                           fmt::format("{}; model review: {}", uncertainty, f.message));
                        },
                    },
                    *verdict);
}

std::shared_ptr<const common::ConfinementExtras> PolicyEvaluator::confinement_of(const PolicyRequest& request,
                                                                                 const UsedLoad& used) const {
  // A verdict just judged gives its own load: looking its files up again would find what it found.
  if (used) return used->confinement;
  // Else the load behind this call's verdict, from the cache; its warnings were logged then.
  auto loaded = cache_.load(sources_, request.workspace, request.session_id);
  return loaded ? (*loaded)->confinement : nullptr;
}

void PolicyEvaluator::remember(const PolicyRequest& request, transcript::GrantScope scope) {
  const std::string scope_name(scope_display(scope));
  auto fields = call_fields(request);
  auto rule = options_.grants
                  ? derive_grant_rule(request.tool, request.args, scope, options_.clock->now(), *options_.grants)
                  : std::nullopt;
  if (!rule) {
    options_.log({Level::Warn, fmt::format("这次调用推不出授权规则，{} 被忽略", scope_name), std::move(fields)});
    return;
  }
  auto stored = options_.grants->persist(scope, request.session_id, request.workspace, *rule);
  if (!stored) {
    fields.pop_back();  // this line names the call without its arguments
    options_.log({Level::Warn, fmt::format("授权没存下来：{}", stored.error()), std::move(fields)});
    return;
  }
  fields.emplace_back("scope", scope_name);
  fields.emplace_back("file", stored->string());
  options_.log({Level::Info, fmt::format("已记下 {} 授权", scope_name), std::move(fields)});
}

std::function<void(const PolicyRequest&)> god_mode_logger(PolicyLog log) {
  return [log = std::move(log)](const PolicyRequest& request) {
    if (!log.wants(Level::Info)) return;
    log({Level::Info,
         "policy 决策",
         {{"session_id", request.session_id.to_string()},
          {"turn_id", request.turn_id.to_string()},
          {"tool", request.tool},
          {"args", logged_args(request)},
          {"decision", "allow"},
          {"reason", "god mode"}}});
  };
}

GodModePolicy::GodModePolicy(std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<PermissionPolicy> inner,
                             std::function<void(const PolicyRequest&)> log_god_mode)
    : flag_(std::move(flag)), inner_(std::move(inner)), log_god_mode_(std::move(log_god_mode)) {}

PermissionOutcome GodModePolicy::decide(const PolicyRequest& request, std::stop_token stop) {
  if (flag_->load()) {
    if (log_god_mode_) log_god_mode_(request);
    return outcome::Allow{true};
  }
  return inner_->decide(request, stop);
}

FirstOutcome GodModePolicy::decide_at_once(const PolicyRequest& request) {
  if (flag_->load()) {
    if (log_god_mode_) log_god_mode_(request);
    return PermissionOutcome{outcome::Allow{true}};
  }
  return inner_->decide_at_once(request);
}

void GodModePolicy::remember(const PolicyRequest& request, transcript::GrantScope scope) {
  inner_->remember(request, scope);
}

}  // namespace vantro::permissions
