#include "vantro/tool_api/registry/catalogue.hpp"

#include <array>
#include <cstdlib>

namespace vantro::tool_api {
namespace {

using enum ToolEffect;
using M = ToolMaker;
constexpr std::optional<std::string_view> kNone = std::nullopt;

// name, effect, workspace, deferred, guidance, primary-only, extension group, maker
constexpr std::array<CatalogueEntry, 32> kCatalogue{{
    {"read_file", ReadOnly, false, false, false, false, kNone, M::File},
    {"write_file", Write, true, false, false, false, kNone, M::File},
    {"edit", Write, true, false, false, false, kNone, M::File},
    {"copy_file", Write, true, false, false, false, kNone, M::File},
    {"move_file", Write, true, false, false, false, kNone, M::File},
    {"delete_file", SideEffect, true, false, false, false, kNone, M::File},
    {"glob", ReadOnly, false, false, false, false, kNone, M::Search},
    {"list_dir", ReadOnly, false, false, false, false, kNone, M::Search},
    {"grep", ReadOnly, false, false, false, false, kNone, M::Search},
    {"shell", SideEffect, true, false, false, false, kNone, M::Shell},
    {"enter_worktree", SideEffect, true, false, false, false, kNone, M::Session},
    {"exit_worktree", SideEffect, true, false, false, false, kNone, M::Session},
    {"ask_user", ReadOnly, false, false, false, false, kNone, M::Session},
    {"skill", Write, true, false, false, false, kNone, M::Session},
    {"web_fetch", ReadOnly, false, false, false, false, kNone, M::Web},
    {"web_search", ReadOnly, false, false, false, false, kNone, M::Web},
    {"time", ReadOnly, false, false, true, false, kNone, M::Compute},
    {"calculator", ReadOnly, false, true, true, false, kNone, M::Compute},
    {"data_analyze", ReadOnly, false, true, true, false, kNone, M::Compute},
    {"create_agent", SideEffect, true, false, false, false, kNone, M::Agent},
    {"task_list", ReadOnly, false, false, false, false, kNone, M::Task},
    {"task_stop", SideEffect, true, false, false, false, kNone, M::Task},
    {"task_message", Write, true, false, false, false, kNone, M::Task},
    {"widget", ReadOnly, false, true, true, false, kNone, M::Widget},
    {"db", SideEffect, false, true, true, false, kNone, M::Database},
    {"connections", ReadOnly, false, true, true, false, kNone, M::Engine},
    {"media_info", ReadOnly, false, true, false, false, "media", M::Engine},
    {"media_process", Write, true, true, true, false, "media", M::Engine},
    {"speech_transcribe", Write, true, true, true, false, "speech", M::Engine},
    {"speech_synthesize", Write, true, true, true, false, kNone, M::Engine},
    {"memory_update", Write, false, false, false, true, kNone, M::Engine},
    {"load_tool", ReadOnly, false, false, false, false, kNone, M::Registry},
}};

}  // namespace

std::span<const CatalogueEntry> builtin_tool_catalogue() { return kCatalogue; }

const CatalogueEntry* catalogue_entry(std::string_view name) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

BuiltinTool::BuiltinTool(std::string_view name) : entry_(catalogue_entry(name)) {
  // A built-in tool missing from the catalogue is a programming fault found at start-up.
  if (entry_ == nullptr) std::abort();
}

AssembledTools assemble_builtin_tools(ToolSet base, EngineTools engine) {
  AssembledTools out{std::move(base), {}};
  if (!engine.widgets_enabled) out.tools.remove("widget");
  out.tools.remove("shell");
  if (engine.shell) {
    out.tools.insert(std::move(*engine.shell));
  } else {
    out.warnings.push_back("shell 工具未启用：" + engine.shell.error() +
                           "。请修改 tools.default_shell 或安装对应 shell");
  }
  for (auto* tool : {&engine.web_search, &engine.db, &engine.connections, &engine.media_info, &engine.media_process,
                     &engine.speech_transcribe, &engine.speech_synthesize, &engine.memory_update}) {
    if (*tool) out.tools.insert(std::move(*tool));
  }
  return out;
}

}  // namespace vantro::tool_api
