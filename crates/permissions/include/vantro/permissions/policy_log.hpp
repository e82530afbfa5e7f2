#pragma once
// The policy's log lines (target "vantro::policy"), through a sink so callers and tests can see them.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantro::permissions {

struct PolicyLogLine {
  enum class Level { Info, Warn, Error };
  Level level = Level::Info;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

using PolicyLog = std::function<void(const PolicyLogLine&)>;

// Writes each line to the process log under the target "vantro::policy".
PolicyLog process_policy_log();

}  // namespace vantro::permissions
