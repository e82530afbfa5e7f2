#pragma once
// The system prompt of a main-session turn: the tools the turn may use, the memory facts of the user and of
// the workspace, whether the user trusts the project's own files, and the skills of the user, the project
// and its plugins (which the turn can also load), and the tools and notes the MCP servers contribute.
// Memory that cannot be read becomes a notice of the turn, never a failure.
#include <filesystem>
#include <memory>
#include <optional>

#include "vantro/config/app_dirs.hpp"
#include "vantro/context/system_prompt.hpp"
#include "vantro/engine/dispatcher.hpp"

namespace vantro::engine {

class ExtensionRuntime;

struct PromptSources {
  context::PromptEnvironment environment;
  tool_api::ToolSet tools;  // the engine's base tools
  state::StateDb db;
  std::filesystem::path hooks_file;                // lists the trusted projects
  std::optional<config::AppDirs> dirs;             // where the user's skills and plugins live; none: no skills
  std::shared_ptr<ExtensionRuntime> extensions{};  // none: the base tools alone
};

TurnPreparation system_prompt_preparation(std::shared_ptr<const PromptSources> sources);

}  // namespace vantro::engine
