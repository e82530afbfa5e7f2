#pragma once
// Hook events: the closed set of points in the engine's work where hook commands may run, and the
// record an event is raised with.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"

namespace vantro::permissions {

enum class HookEvent : std::uint8_t {
  InputSubmitBefore,
  ToolExecuteBefore,
  ToolExecuteAfter,
  ToolExecuteFailed,
  PermissionRequested,
  PermissionDenied,
  TurnFinishBefore,
  TurnFailed,
  ContextCompactBefore,
  ContextCompactAfter,
  NotificationEmitted,
  McpElicitationRequested,
  McpElicitationResolved,
  SessionStarted,
  SessionEnding,
  AgentStartBefore,
  AgentFinishBefore,
  TaskCreateBefore,
  TaskCompleteBefore,
  WorkspacePrepareBefore,
  InstructionsLoaded,
  ConfigApplyBefore,
  WorktreeCreateBefore,
  WorktreeCreateAfter,
  WorktreeRemoveBefore,
  WorktreeRemoveAfter,
  CwdChanged,
  FileChanged,
};
inline constexpr std::size_t kHookEventCount = 28;

// The written names ("tool.execute.before", …), in event order.
const std::array<std::string_view, kHookEventCount>& hook_event_names();
std::string_view hook_event_name(HookEvent event);
// Exactly one of the 28 names; no aliases, case-sensitive.
std::optional<HookEvent> hook_event_from_name(std::string_view name);

struct HookInput {
  std::string session_id;
  std::filesystem::path cwd;  // hook commands run here and receive it as VANTRO_PROJECT_DIR
  codec::JsonDocument payload;
  std::map<std::string, std::string> match_fields;  // tested by the rules' matchers, never sent
  HookEvent event = HookEvent::InputSubmitBefore;
};

}  // namespace vantro::permissions
