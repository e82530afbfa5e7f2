#pragma once
// The permission decision the agent loop asks for before each tool call, and the god-mode wrapper.
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

#include "vantro/transcript/interaction.hpp"
#include "vantro/permissions/policy_request.hpp"

namespace vantro::common {
struct ConfinementExtras;
}

namespace vantro::permissions {

namespace outcome {
// `full_access`: the command runs unconfined (god mode, or a grant given on a full-access question); any
// other allowed call's commands run confined by the kernel, with the policy's `confinement` additions.
struct Allow {
  bool full_access = false;
  std::shared_ptr<const common::ConfinementExtras> confinement{};
};
struct Deny {
  std::string reason;
};
struct Reject {
  std::string reason;
};
// `full_access`: the person's allow runs the command unconfined, as the question says.
struct Ask {
  transcript::InteractionBody body;  // always the permission variant
  bool full_access = false;
  std::shared_ptr<const common::ConfinementExtras> confinement{};
};
}  // namespace outcome
using PermissionOutcome = std::variant<outcome::Allow, outcome::Deny, outcome::Reject, outcome::Ask>;

// The rest of a decision that waits for the model review: it judges nothing again and logs the lines
// `decide` would have logged from there. Called once, while the policy that gave it lives.
using PendingOutcome = std::function<PermissionOutcome(std::stop_token stop)>;
// A decision as far as it goes without a wait: its outcome, or what finishes it.
using FirstOutcome = std::variant<PermissionOutcome, PendingOutcome>;

class PermissionPolicy {
 public:
  virtual ~PermissionPolicy() = default;
  // Never fails: what cannot be decided asks the user. A model review in flight is abandoned when
  // `stop` fires (the caller no longer waits for the answer).
  virtual PermissionOutcome decide(const PolicyRequest& request, std::stop_token stop = {}) = 0;
  // The outcome when it is known without waiting (no model review), with the same decision line as
  // `decide`; otherwise the wait that finishes the decision, so that the call is judged only once.
  virtual FirstOutcome decide_at_once(const PolicyRequest& request) {
    return PendingOutcome([this, request](std::stop_token stop) { return decide(request, std::move(stop)); });
  }
  // Called after the user allowed an asked call for a session, workspace or global scope.
  virtual void remember(const PolicyRequest& request, transcript::GrantScope scope) {
    (void)request;
    (void)scope;
  }
  // True while every call is allowed without evaluation (full authorization).
  [[nodiscard]] virtual bool allows_everything() const { return false; }
};

// Allows every call without evaluation while the shared flag is set (one "god mode" decision line).
class GodModePolicy final : public PermissionPolicy {
 public:
  GodModePolicy(std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<PermissionPolicy> inner,
                std::function<void(const PolicyRequest&)> log_god_mode);
  PermissionOutcome decide(const PolicyRequest& request, std::stop_token stop = {}) override;
  FirstOutcome decide_at_once(const PolicyRequest& request) override;
  void remember(const PolicyRequest& request, transcript::GrantScope scope) override;
  [[nodiscard]] bool allows_everything() const override { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<PermissionPolicy> inner_;
  std::function<void(const PolicyRequest&)> log_god_mode_;
};

}  // namespace vantro::permissions
