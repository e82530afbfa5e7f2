#pragma once
// The hook runner: for an event, each applicable rule's command runs through `/bin/sh -c`, one after
// another, with the event as one JSON line on stdin; exit codes and replies fold into one outcome.
//
// Commands get the child-process helper's environment (this program's without secrets) plus
// VANTRO_PROJECT_DIR, VANTRO_SESSION_ID and VANTRO_HOOK_EVENT, run in the event's working directory,
// and are killed (with everything they started) at the rule's time limit. Once the caller cancels, the
// command in flight is killed and no later rule starts. Output is kept up to 1 MiB per stream.
//
// Commands run contained (child_process.hpp): nothing they start outlives them, and they end with this
// program, a SIGKILL included. With a ledger their group is written down while it runs, so that the next
// start ends what a crash of both left.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "vantro/codec/document.hpp"
#include "vantro/permissions/hook_config.hpp"
#include "vantro/permissions/hook_event.hpp"

namespace vantro::common {
class ProcessLedger;
}

namespace vantro::permissions {

struct HookDecision {
  enum class Kind { Allow, Deny };
  Kind kind = Kind::Allow;
  std::optional<std::string> reason;
};

struct HookOutcome {
  std::optional<HookDecision> decision;      // the last allow or deny reply
  std::vector<std::string> contexts;         // add_context contents, in order
  std::vector<std::string> failures;         // one message per failed command, in order
  std::optional<std::string> block;          // the reason of the block that ended the run
  std::optional<codec::JsonDocument> input;  // the last modify reply's input
};

class HookRunner {
 public:
  virtual ~HookRunner() = default;
  // Never fails: hook failures are messages in the outcome.
  virtual HookOutcome run(const HookInput& input, std::stop_token cancel) = 0;
};

struct HookShell {
  std::filesystem::path program = "/bin/sh";
  std::vector<std::string> args = {"-c"};  // the command text follows
};

// Runs the rules of `set` for events; shares the set read-only.
class HookSetRunner final : public HookRunner {
 public:
  explicit HookSetRunner(std::shared_ptr<const HookSet> set, HookShell shell = {},
                         std::shared_ptr<common::ProcessLedger> ledger = nullptr);
  HookOutcome run(const HookInput& input, std::stop_token cancel) override;

 private:
  std::shared_ptr<const HookSet> set_;
  HookShell shell_;
  std::shared_ptr<common::ProcessLedger> ledger_;
};

}  // namespace vantro::permissions
