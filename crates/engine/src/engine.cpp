// The local engine's forwarders, expanded from the operation table, and the two that do a little more.
#include "vantro/engine/engine.hpp"

#include "vantro/engine/not_wired.hpp"

namespace vantro::engine {

Engine Engine::not_wired() {
  Engine engine;
#define VANTRO_ENGINE_FILL(ctx, Service, field) engine.field = std::make_shared<NotWired>();
  VANTRO_ENGINE_SERVICES(VANTRO_ENGINE_FILL, ~)
#undef VANTRO_ENGINE_FILL
  engine.hub_handle = std::make_shared<Hub>();
  return engine;
}

// The handle of each service, by the table's service name.
#define VANTRO_ENGINE_HANDLE_Auxiliary auxiliary
#define VANTRO_ENGINE_HANDLE_Memory memory
#define VANTRO_ENGINE_HANDLE_Session sessions
#define VANTRO_ENGINE_HANDLE_Workspace workspaces
#define VANTRO_ENGINE_HANDLE_Turn turns
#define VANTRO_ENGINE_HANDLE_Revision revisions
#define VANTRO_ENGINE_HANDLE_Object objects
#define VANTRO_ENGINE_HANDLE_Checkpoint checkpoints
#define VANTRO_ENGINE_HANDLE_Config config
#define VANTRO_ENGINE_HANDLE_Credential credentials
#define VANTRO_ENGINE_HANDLE_Resource resources
#define VANTRO_ENGINE_HANDLE_Extension extensions
#define VANTRO_ENGINE_HANDLE_Task tasks
#define VANTRO_ENGINE_HANDLE_ToolCatalog tool_catalog

#define VANTRO_ENGINE_FORWARD_plain(name, Service, Reply_, params, args) \
  Reply<Reply_> Engine::name params { return VANTRO_ENGINE_HANDLE_##Service->name args; }
#define VANTRO_ENGINE_FORWARD_selector(name, Service, Reply_, params, args)
#define VANTRO_ENGINE_FORWARD_forget(name, Service, Reply_, params, args)
#define VANTRO_ENGINE_FORWARD(ctx, slot, name, Service, Reply_, params, args, form) \
  VANTRO_ENGINE_FORWARD_##form(name, Service, Reply_, params, args)
VANTRO_ENGINE_OPERATIONS(VANTRO_ENGINE_FORWARD, ~)
#undef VANTRO_ENGINE_FORWARD

Reply<api::WorkspaceSummary> Engine::workspace_get(const common::WorkspaceId& workspace_id) {
  return workspaces->workspace_get(api::WorkspaceSelector{api::workspace_selector::Id{workspace_id}});
}

Reply<void> Engine::session_delete(const common::SessionId& session_id) {
  auto deleted = sessions->session_delete(session_id);
  if (deleted && hub_handle) hub_handle->remove_session(session_id.to_string());
  return deleted;
}

}  // namespace vantro::engine

// The macros above are this file's own; a unity batch must not carry them into the next file.
#undef VANTRO_ENGINE_HANDLE_Auxiliary
#undef VANTRO_ENGINE_HANDLE_Memory
#undef VANTRO_ENGINE_HANDLE_Session
#undef VANTRO_ENGINE_HANDLE_Workspace
#undef VANTRO_ENGINE_HANDLE_Turn
#undef VANTRO_ENGINE_HANDLE_Revision
#undef VANTRO_ENGINE_HANDLE_Object
#undef VANTRO_ENGINE_HANDLE_Checkpoint
#undef VANTRO_ENGINE_HANDLE_Config
#undef VANTRO_ENGINE_HANDLE_Credential
#undef VANTRO_ENGINE_HANDLE_Resource
#undef VANTRO_ENGINE_HANDLE_Extension
#undef VANTRO_ENGINE_HANDLE_Task
#undef VANTRO_ENGINE_HANDLE_ToolCatalog
#undef VANTRO_ENGINE_FORWARD_plain
#undef VANTRO_ENGINE_FORWARD_selector
#undef VANTRO_ENGINE_FORWARD_forget
