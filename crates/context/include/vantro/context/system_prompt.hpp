#pragma once
// The system prompt of one turn: up to three blocks, in order the main block (identity, workspace rules,
// tool guidance, client notes, skills, instruction files), the memory block (only with memories or the
// `memory_update` tool) and the environment block (always). Every guidance paragraph depends on the
// tools the turn has. Instruction files, skills, locale variables and the repository are read afresh on
// every call; nothing here fails (an unreadable instruction file counts as absent).
//
// Instruction files and skills of a project the user has not trusted are marked as project content:
// they do not get the authority of the user's own instructions.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/store/memory.hpp"
#include "vantro/tool_api/deferred_guidance.hpp"

namespace vantro::context {

enum class ShellSyntax { Posix, PowerShell, Cmd, Unavailable };

struct SkillInfo {
  std::string name;
  std::string description;
  std::filesystem::path path;  // its SKILL.md
  bool from_project = false;   // found in the workspace rather than among the user's own skills
};

struct SkillDiscovery {
  std::vector<SkillInfo> skills;  // in discovery order
  std::vector<std::string> warnings;
};

// What the prompt shows of the working folder's Git repository.
struct RepositoryState {
  bool found = false;
  std::optional<std::string> branch;  // short name of HEAD's branch; none when detached or unborn
  std::optional<std::string> head;    // HEAD's commit id
};

// Held by the engine for all turns.
struct PromptEnvironment {
  std::filesystem::path user_instructions_dir;
  std::function<bool()> god_mode = [] { return false; };  // read from the live configuration per turn
  bool client_typesets_math = false;
  ShellSyntax shell = ShellSyntax::Posix;
  // Skill discovery for a workspace root; none finds no skills.
  std::function<SkillDiscovery(const std::filesystem::path& root)> discover_skills;
  // Environment variable lookup; none reads the process environment.
  std::function<std::optional<std::string>(const char* name)> getenv;
  // The repository holding a folder, read afresh per call (the checkpoint component knows how); none
  // reads every folder as outside a repository.
  std::function<RepositoryState(const std::filesystem::path& dir)> repository;
};

struct ToolGuidanceEntry {
  std::string name;
  tool_api::DeferredGuidance guidance;
  bool deferred = false;
};

// Built by the dispatcher for the turn.
struct PromptInputs {
  std::filesystem::path workspace_root;
  std::filesystem::path working_dir;  // the workspace root or one of its worktrees
  std::vector<std::string> tool_names;
  std::vector<ToolGuidanceEntry> tool_guidance;
  std::vector<std::string> unavailable_mcp_servers;
  bool mcp_enabled = false;
  bool external_tools = false;  // an MCP tool or a tool whose effect is not read-only
  std::vector<store::MemoryRecord> global_memories;
  std::vector<store::MemoryRecord> workspace_memories;
  bool project_trusted = false;  // the user trusts the workspace's own files
};

std::vector<std::string> build_system_prompt(const PromptEnvironment& env, const PromptInputs& inputs);

// AGENTS.md, else CLAUDE.md, of the folder: the first that reads as UTF-8 and is not blank.
struct InstructionsFile {
  std::filesystem::path path;
  std::string text;
};
std::optional<InstructionsFile> find_instructions_file(const std::filesystem::path& dir);

}  // namespace vantro::context
