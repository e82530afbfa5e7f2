#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/cost.hpp"
#include "vantro/config/json.hpp"
#include "vantro/config/model_records.hpp"
#include "vantro/config/text.hpp"

namespace vantro::config {

struct AutoTitle {
  bool enabled = true;
  std::uint64_t max_chars = 30;
  std::uint64_t source_chars = 600;
  bool operator==(const AutoTitle&) const = default;
};

struct SessionConfig {
  AutoTitle auto_title;
  bool god_mode = false;
  bool operator==(const SessionConfig&) const = default;
};

struct ContextConfig {
  float compact_ratio = 0.8f;
  std::uint32_t tail_turns = 4;
  std::uint32_t overflow_retries = 1;
  bool operator==(const ContextConfig&) const = default;
};

enum class ShellPreference { Auto, GitBash, Ps7, Powershell, Cmd, Bash };
std::string_view to_string(ShellPreference shell);

struct WebSearchConfig {
  std::optional<Text> provider;
  std::optional<Text> exa_url;
  std::optional<Text> parallel_url;
  std::uint64_t timeout_secs = 25;
  bool operator==(const WebSearchConfig&) const = default;
};

struct ToolsConfig {
  ShellPreference default_shell = ShellPreference::Auto;
  std::uint64_t max_result_chars = 30000;
  std::uint64_t timeout_secs = 0;
  WebSearchConfig web_search;
  bool operator==(const ToolsConfig&) const = default;
};

struct LogConfig {
  Text level = "info";
  bool to_file = true;
  bool operator==(const LogConfig&) const = default;
};

struct CheckpointConfig {
  bool enabled = true;
  std::uint64_t max_file_size_mb = 20;
  std::uint64_t budget_gb = 2;
  std::vector<Text> exclude;
  std::vector<Text> exclude_dirs;
  std::vector<Text> build_dirs;
  std::uint64_t max_build_dir_files = 2000;
  std::uint32_t retention_days = 30;
  bool operator==(const CheckpointConfig&) const = default;
};

std::string default_worktree_dir();  // "../{workspace}-worktrees"
std::string default_timezone();      // "UTC"
std::string default_currency();      // "USD"

struct WorktreeConfig {
  Text dir = default_worktree_dir();
  bool operator==(const WorktreeConfig&) const = default;
};

using common::CostConfig;
using common::ExchangeRate;

struct LimitsConfig {
  std::uint32_t max_rounds = 150;
  std::uint32_t max_depth = 2;
  std::uint64_t task_wait_secs = 60;
  bool operator==(const LimitsConfig&) const = default;
};

struct MarketplaceConfig {
  std::optional<Text> github_release_mirror;
  std::optional<Text> node_dist_mirror;
  bool operator==(const MarketplaceConfig&) const = default;
};

enum class RoleThinking { On, Off };
std::string_view to_string(RoleThinking thinking);

struct RoleSettings {
  std::vector<Text> models;
  JsonMap params;
  std::optional<RoleThinking> thinking;
  bool operator==(const RoleSettings&) const = default;
};

// The document `config.yaml`: only what the file says.
struct ConfigFile {
  std::optional<Text> default_model;
  ProviderMap providers;
  std::map<std::string, RoleSettings> llm_roles;
  std::optional<SessionConfig> session;
  std::optional<ContextConfig> context;
  std::optional<ToolsConfig> tools;
  std::optional<LogConfig> log;
  std::optional<CheckpointConfig> checkpoint;
  std::optional<WorktreeConfig> worktree;
  std::optional<CostConfig> cost;
  std::optional<LimitsConfig> limits;
  std::optional<MarketplaceConfig> marketplace;
  bool operator==(const ConfigFile&) const = default;
};

// The document `models.yaml`, and the built-in catalogue.
struct ModelsFile {
  std::optional<bool> auto_detect_env;
  ProviderMap providers;
  bool operator==(const ModelsFile&) const = default;
};

}  // namespace vantro::config
