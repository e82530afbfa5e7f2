#pragma once
// The policy's log lines (target "vantro::policy"), through a sink so callers and tests can see them.
#include <concepts>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantro::permissions {

struct PolicyLogLine {
  enum class Level { Info, Warn, Error };
  Level level = Level::Info;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

// A sink and the levels it takes: a line nobody takes is not built (its fields parse the call's arguments).
struct PolicyLog {
  using Write = std::function<void(const PolicyLogLine&)>;
  using Wanted = std::function<bool(PolicyLogLine::Level)>;

  PolicyLog() = default;
  // Takes every line.
  template <class F>
    requires(!std::same_as<std::decay_t<F>, PolicyLog> && std::is_invocable_v<F&, const PolicyLogLine&>)
  // NOLINTNEXTLINE(google-explicit-constructor)
  PolicyLog(F w) : write(std::move(w)) {}
  PolicyLog(Write w, Wanted wanted_levels) : write(std::move(w)), wanted(std::move(wanted_levels)) {}

  bool wants(PolicyLogLine::Level level) const { return write && (!wanted || wanted(level)); }
  void operator()(const PolicyLogLine& line) const {
    if (wants(line.level)) write(line);
  }

  Write write;
  Wanted wanted;  // null: every level
};

// Writes each line to the process log under the target "vantro::policy".
PolicyLog process_policy_log();

}  // namespace vantro::permissions
