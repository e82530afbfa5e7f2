#pragma once
// The one table of the engine interface: its 92 operations in slot order, each with its name, the service
// interface that owns it, its reply and its parameters. The engine interface, the fourteen service
// interfaces, the not-wired default and the local engine's forwarders are all expanded from it, so none of
// them can drift from another; command adapters and remote clients should expand it too.
//
// Every entry is X(ctx, slot, name, Service, Reply, (parameters), (arguments), form):
//   ctx        passed through unchanged, for expanders that need a context (a service filter)
//   Service    the owning interface without its "Api" suffix (Memory -> MemoryApi)
//   Reply      what a success carries; void for "answers nothing"
//   form       plain: the service operation takes the same parameters and the engine forwards as is;
//              selector: the service takes a WorkspaceSelector where the engine takes a workspace id;
//              forget: after a successful call the engine drops the session's live events from its hub.
// Types are written as seen from namespace vantro::engine. A reply type must not contain a top-level comma.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/checkpoint/api.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/config/checks.hpp"
#include "vantro/transcript/api_error.hpp"
#include "vantro/engine/api/config_records.hpp"
#include "vantro/engine/api/credential_records.hpp"
#include "vantro/engine/api/extension_records.hpp"
#include "vantro/engine/api/memory_records.hpp"
#include "vantro/engine/api/resource_records.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/task_records.hpp"
#include "vantro/engine/api/tool_records.hpp"
#include "vantro/engine/api/usage_records.hpp"
#include "vantro/engine/api/workspace_git_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"
#include "vantro/store/memory.hpp"

namespace vantro::engine {

// Every engine and service operation blocks its caller and answers its reply or the error envelope.
template <class T>
using Reply = std::expected<T, transcript::ApiError>;

// clang-format off
#define VANTRO_ENGINE_OPERATIONS(X, ctx) \
  X(ctx, 0, memory_list, Memory, std::vector<store::MemoryRecord>,                                        \
    (const api::MemoryListReq& req), (req), plain)                                                        \
  X(ctx, 1, memory_add, Memory, store::MemoryRecord,                                                      \
    (const api::MemoryAddReq& req), (req), plain)                                                         \
  X(ctx, 2, memory_update, Memory, store::MemoryRecord,                                                   \
    (const api::MemoryEditReq& req), (req), plain)                                                        \
  X(ctx, 3, memory_remove, Memory, store::MemoryRecord,                                                   \
    (const api::MemoryRemoveReq& req), (req), plain)                                                      \
  X(ctx, 4, memory_undo, Memory, std::optional<store::MemoryRecord>,                                      \
    (const api::MemoryUndoReq& req), (req), plain)                                                        \
  X(ctx, 5, workspace_resolve, Workspace, api::WorkspaceSummary,                                          \
    (const std::string& root,                                                                             \
     const std::string& name,                                                                             \
     const std::optional<config::WorkspaceKind>& kind), (root, name, kind), plain)                        \
  X(ctx, 6, workspace_get, Workspace, api::WorkspaceSummary,                                              \
    (const common::WorkspaceId& workspace_id), (workspace_id), selector)                                  \
  X(ctx, 7, workspace_git_info, Workspace, api::WorkspaceGitInfo,                                         \
    (const api::WorkspaceSelector& sel), (sel), plain)                                                    \
  X(ctx, 8, workspace_file_list, Workspace, std::vector<api::WorkspaceFileEntry>,                         \
    (const api::WorkspaceFileListReq& req), (req), plain)                                                 \
  X(ctx, 9, workspace_file_search, Workspace, std::vector<api::WorkspaceFileEntry>,                       \
    (const api::WorkspaceFileSearchReq& req), (req), plain)                                               \
  X(ctx, 10, workspace_file_read, Workspace, api::WorkspaceFileText,                                      \
    (const api::WorkspaceFileReadReq& req), (req), plain)                                                 \
  X(ctx, 11, workspace_file_read_base64, Workspace, api::WorkspaceFileBase64,                             \
    (const api::WorkspaceFileReadReq& req), (req), plain)                                                 \
  X(ctx, 12, workspace_file_write, Workspace, api::WorkspaceFileText,                                     \
    (const api::WorkspaceFileWriteReq& req), (req), plain)                                                \
  X(ctx, 13, workspace_file_create, Workspace, void,                                                      \
    (const api::WorkspaceFileCreateReq& req), (req), plain)                                               \
  X(ctx, 14, workspace_file_rename, Workspace, void,                                                      \
    (const api::WorkspaceFileRenameReq& req), (req), plain)                                               \
  X(ctx, 15, workspace_file_delete, Workspace, void,                                                      \
    (const api::WorkspaceFileDeleteReq& req), (req), plain)                                               \
  X(ctx, 16, workspace_git_overview, Workspace, api::WorkspaceGitOverview,                                \
    (const api::WorkspaceGitOverviewReq& req), (req), plain)                                              \
  X(ctx, 17, workspace_git_commit, Workspace, api::WorkspaceGitOverview,                                  \
    (const api::WorkspaceGitCommitReq& req), (req), plain)                                                \
  X(ctx, 18, workspace_git_generate_commit_message, Auxiliary, std::string,                              \
    (const api::WorkspaceGitGenerateCommitMessageReq& req), (req), plain)                                 \
  X(ctx, 19, workspace_git_sync, Workspace, api::WorkspaceGitOverview,                                    \
    (const api::WorkspaceGitSyncReq& req), (req), plain)                                                  \
  X(ctx, 20, workspace_git_branch, Workspace, api::WorkspaceGitOverview,                                  \
    (const api::WorkspaceGitBranchReq& req), (req), plain)                                                \
  X(ctx, 21, workspace_git_commit_detail, Workspace, api::WorkspaceGitCommitDetail,                       \
    (const api::WorkspaceGitCommitDetailReq& req), (req), plain)                                          \
  X(ctx, 22, workspace_git_diff, Workspace, api::WorkspaceGitDiff,                                        \
    (const api::WorkspaceGitDiffReq& req), (req), plain)                                                  \
  X(ctx, 23, workspace_list, Workspace, std::vector<api::WorkspaceSummary>,                               \
    (bool include_hidden), (include_hidden), plain)                                                       \
  X(ctx, 24, workspace_update, Workspace, api::WorkspaceSummary,                                          \
    (const api::WorkspaceUpdateReq& req), (req), plain)                                                   \
  X(ctx, 25, workspace_create_chat, Workspace, api::WorkspaceSummary,                                     \
    (const std::string& name), (name), plain)                                                             \
  X(ctx, 26, workspace_delete, Workspace, void,                                                           \
    (const common::WorkspaceId& workspace_id), (workspace_id), plain)                                     \
  X(ctx, 27, tool_list, ToolCatalog, std::vector<api::ToolInfo>,                                          \
    (), (), plain)                                                                                        \
  X(ctx, 28, session_list, Session, api::SessionPage,                                                     \
    (const api::SessionListReq& req), (req), plain)                                                       \
  X(ctx, 29, session_open, Session, api::SessionOpened,                                                   \
    (const api::SessionOpenReq& req), (req), plain)                                                       \
  X(ctx, 30, session_rename, Session, api::SessionSummary,                                                \
    (const api::SessionRenameReq& req), (req), plain)                                                     \
  X(ctx, 31, session_delete, Session, void,                                                               \
    (const common::SessionId& session_id), (session_id), forget)                                          \
  X(ctx, 32, session_set_model, Session, api::SessionSummary,                                             \
    (const common::SessionId& session_id, const std::string& model_ref), (session_id, model_ref), plain)  \
  X(ctx, 33, session_search, Session, std::vector<api::SessionSearchHit>,                                 \
    (const api::SessionSearchReq& req), (req), plain)                                                     \
  X(ctx, 34, session_transcript, Session, api::TranscriptPage,                                            \
    (const api::TranscriptReq& req), (req), plain)                                                        \
  X(ctx, 35, submit, Turn, api::SubmitAck,                                                                \
    (const api::Submission& submission), (submission), plain)                                             \
  X(ctx, 36, control, Turn, void,                                                                         \
    (const api::Command& command), (command), plain)                                                      \
  X(ctx, 37, turn_state, Turn, api::TurnState,                                                            \
    (const common::TurnId& turn_id), (turn_id), plain)                                                    \
  X(ctx, 38, turn_changes, Revision, checkpoint::api::TurnChanges,                                        \
    (const common::SessionId& session, const common::TurnId& turn), (session, turn), plain)               \
  X(ctx, 39, turn_diff, Revision, checkpoint::api::FileDiff,                                              \
    (const checkpoint::api::TurnDiffReq& req), (req), plain)                                              \
  X(ctx, 40, object_read, Object, api::ObjectText,                                                        \
    (const api::ObjectReadReq& req), (req), plain)                                                        \
  X(ctx, 41, object_data, Object, api::ObjectData,                                                        \
    (const api::ObjectDataReq& req), (req), plain)                                                        \
  X(ctx, 42, checkpoint_list, Checkpoint, checkpoint::api::CheckpointTimeline,                            \
    (const checkpoint::api::CheckpointListReq& req), (req), plain)                                        \
  X(ctx, 43, checkpoint_take, Checkpoint, checkpoint::api::CheckpointTakeResult,                          \
    (const checkpoint::api::CheckpointTakeReq& req), (req), plain)                                        \
  X(ctx, 44, checkpoint_changes, Checkpoint, checkpoint::api::CheckpointChanges,                          \
    (const checkpoint::api::CheckpointChangesReq& req), (req), plain)                                     \
  X(ctx, 45, checkpoint_diff, Checkpoint, checkpoint::api::FileDiff,                                      \
    (const checkpoint::api::CheckpointDiffReq& req), (req), plain)                                        \
  X(ctx, 46, checkpoint_restore, Checkpoint, checkpoint::api::RestoreResult,                              \
    (const checkpoint::api::CheckpointRestoreReq& req), (req), plain)                                     \
  X(ctx, 47, checkpoint_restore_file, Checkpoint, checkpoint::api::RestoreResult,                         \
    (const checkpoint::api::CheckpointRestoreFileReq& req), (req), plain)                                 \
  X(ctx, 48, undo_state, Revision, checkpoint::api::UndoStateView,                                        \
    (const common::SessionId& session), (session), plain)                                                 \
  X(ctx, 49, undo, Revision, checkpoint::api::RestoreResult,                                              \
    (const checkpoint::api::UndoReq& req), (req), plain)                                                  \
  X(ctx, 50, redo, Revision, checkpoint::api::RestoreResult,                                              \
    (const common::SessionId& session, const checkpoint::api::RedoReq& req), (session, req), plain)       \
  X(ctx, 51, revert_file, Revision, checkpoint::api::RestoreResult,                                       \
    (const checkpoint::api::RevertFileReq& req), (req), plain)                                            \
  X(ctx, 52, usage_summary, Config, api::UsageSummary,                                                    \
    (const api::UsageSummaryReq& req), (req), plain)                                                      \
  X(ctx, 53, usage_quotas, Config, std::vector<api::QuotaStatus>,                                         \
    (), (), plain)                                                                                        \
  X(ctx, 54, config_get, Config, api::ConfigView,                                                         \
    (), (), plain)                                                                                        \
  X(ctx, 55, config_reload, Config, api::ConfigView,                                                      \
    (), (), plain)                                                                                        \
  X(ctx, 56, config_update, Config, api::ConfigView,                                                      \
    (const api::ConfigUpdateReq& req), (req), plain)                                                      \
  X(ctx, 57, config_upsert_openai_compatible, Config, api::ConfigView,                                    \
    (const api::OpenAiCompatibleProviderReq& req), (req), plain)                                          \
  X(ctx, 58, config_remove_provider, Config, api::ConfigView,                                             \
    (const api::ConfigRemoveProviderReq& req), (req), plain)                                              \
  X(ctx, 59, config_catalog, Config, api::ProviderCatalog,                                                \
    (), (), plain)                                                                                        \
  X(ctx, 60, credential_list, Credential, std::vector<api::CredentialState>,                              \
    (), (), plain)                                                                                        \
  X(ctx, 61, credential_set, Credential, api::CredentialState,                                            \
    (const api::CredentialSetReq& req), (req), plain)                                                     \
  X(ctx, 62, credential_delete, Credential, api::CredentialState,                                         \
    (const api::CredentialDeleteReq& req), (req), plain)                                                  \
  X(ctx, 63, credential_verify, Credential, api::CredentialVerifyResult,                                  \
    (const api::CredentialVerifyReq& req), (req), plain)                                                  \
  X(ctx, 64, config_refresh_prices, Config, api::ProviderCatalog,                                         \
    (), (), plain)                                                                                        \
  X(ctx, 65, managed_resource_list, Resource, std::vector<api::ManagedResource>,                          \
    (const api::ManagedResourceListReq& req), (req), plain)                                               \
  X(ctx, 66, managed_resource_upsert, Resource, api::ManagedResource,                                     \
    (const api::ManagedResourceUpsertReq& req), (req), plain)                                             \
  X(ctx, 67, managed_resource_delete, Resource, void,                                                     \
    (const api::ManagedResourceDeleteReq& req), (req), plain)                                             \
  X(ctx, 68, extension_catalog, Extension, api::ExtensionCatalog,                                         \
    (const api::ExtensionCatalogReq& req), (req), plain)                                                  \
  X(ctx, 69, software_catalog, Extension, api::SoftwareCatalog,                                           \
    (), (), plain)                                                                                        \
  X(ctx, 70, extension_inspect, Extension, api::ExtensionInstallPlan,                                     \
    (const api::ExtensionInspectReq& req), (req), plain)                                                  \
  X(ctx, 71, extension_install, Extension, std::vector<api::ExtensionDescriptor>,                         \
    (const api::ExtensionInstallReq& req), (req), plain)                                                  \
  X(ctx, 72, extension_set_enabled, Extension, api::ExtensionDescriptor,                                  \
    (const api::ExtensionSetEnabledReq& req), (req), plain)                                               \
  X(ctx, 73, extension_remove, Extension, void,                                                           \
    (const api::ExtensionRemoveReq& req), (req), plain)                                                   \
  X(ctx, 74, extension_mcp_upsert, Extension, api::ExtensionDescriptor,                                   \
    (const api::McpUpsertReq& req), (req), plain)                                                         \
  X(ctx, 75, extension_mcp_import, Extension, api::McpImportResult,                                       \
    (const api::McpImportReq& req), (req), plain)                                                         \
  X(ctx, 76, extension_mcp_set_token, Extension, void,                                                    \
    (const api::McpSetTokenReq& req), (req), plain)                                                       \
  X(ctx, 77, extension_mcp_set_key, Extension, void,                                                      \
    (const api::McpSetKeyReq& req), (req), plain)                                                         \
  X(ctx, 78, extension_mcp_set_oauth_client_secret, Extension, void,                                      \
    (const api::McpSetOAuthClientSecretReq& req), (req), plain)                                           \
  X(ctx, 79, extension_mcp_oauth_begin, Extension, api::McpOAuthBeginResult,                              \
    (const api::McpOAuthBeginReq& req), (req), plain)                                                     \
  X(ctx, 80, extension_mcp_oauth_status, Extension, api::McpOAuthStatusResult,                            \
    (const api::McpOAuthStatusReq& req), (req), plain)                                                    \
  X(ctx, 81, extension_mcp_oauth_cancel, Extension, void,                                                 \
    (const api::McpOAuthCancelReq& req), (req), plain)                                                    \
  X(ctx, 82, extension_mcp_logout, Extension, void,                                                       \
    (const api::McpLogoutReq& req), (req), plain)                                                         \
  X(ctx, 83, runtime_task_list, Task, api::RuntimeTaskPage,                                               \
    (const api::RuntimeTaskListReq& req), (req), plain)                                                   \
  X(ctx, 84, runtime_task_stop, Task, void,                                                               \
    (const api::RuntimeTaskStopReq& req), (req), plain)                                                   \
  X(ctx, 85, runtime_task_log, Task, api::RuntimeTaskLog,                                                 \
    (const api::RuntimeTaskLogReq& req), (req), plain)                                                    \
  X(ctx, 86, task_job_list, Task, std::vector<api::TaskJob>,                                              \
    (const api::TaskJobListReq& req), (req), plain)                                                       \
  X(ctx, 87, task_job_draft, Auxiliary, api::TaskJobDraft,                                                \
    (const api::TaskJobDraftReq& req), (req), plain)                                                      \
  X(ctx, 88, task_job_create, Task, api::TaskJob,                                                         \
    (const api::TaskJobCreateReq& req), (req), plain)                                                     \
  X(ctx, 89, task_job_set_enabled, Task, api::TaskJob,                                                    \
    (const api::TaskJobSetEnabledReq& req), (req), plain)                                                 \
  X(ctx, 90, task_job_run, Task, api::RuntimeTask,                                                        \
    (const api::TaskJobRunReq& req), (req), plain)                                                        \
  X(ctx, 91, task_job_delete, Task, void,                                                                 \
    (const api::TaskJobDeleteReq& req), (req), plain)
// clang-format on

// The fourteen services in the engine's field order: X(ctx, Service, field).
// clang-format off
#define VANTRO_ENGINE_SERVICES(X, ctx) \
  X(ctx, Auxiliary, auxiliary)         \
  X(ctx, Memory, memory)               \
  X(ctx, Session, sessions)            \
  X(ctx, Workspace, workspaces)        \
  X(ctx, Turn, turns)                  \
  X(ctx, Revision, revisions)          \
  X(ctx, Object, objects)              \
  X(ctx, Checkpoint, checkpoints)      \
  X(ctx, Config, config)               \
  X(ctx, Credential, credentials)      \
  X(ctx, Resource, resources)          \
  X(ctx, Extension, extensions)        \
  X(ctx, Task, tasks)                  \
  X(ctx, ToolCatalog, tool_catalog)
// clang-format on

inline constexpr std::size_t kEngineOperationCount = 92;
inline constexpr std::size_t kEngineServiceCount = 14;

// One row of the table as data, for code that dispatches on names (adapters, tests).
struct OperationInfo {
  std::uint8_t slot = 0;
  std::string_view name;
  std::string_view service;  // "MemoryApi", ...
};

#define VANTRO_ENGINE_OPERATION_INFO(ctx, slot, name, Service, Reply, params, args, form) \
  OperationInfo{slot, #name, #Service "Api"},
inline constexpr std::array<OperationInfo, kEngineOperationCount> kEngineOperations{
    {VANTRO_ENGINE_OPERATIONS(VANTRO_ENGINE_OPERATION_INFO, ~)}};
#undef VANTRO_ENGINE_OPERATION_INFO

// The parameters the owning service takes, by form.
#define VANTRO_ENGINE_SERVICE_PARAMS_plain(params) params
#define VANTRO_ENGINE_SERVICE_PARAMS_forget(params) params
#define VANTRO_ENGINE_SERVICE_PARAMS_selector(params) (const api::WorkspaceSelector& sel)
#define VANTRO_ENGINE_SERVICE_PARAMS(form, params) VANTRO_ENGINE_SERVICE_PARAMS_##form(params)

// VANTRO_ENGINE_WHEN_SERVICE(A, B, tokens...) keeps the tokens when A and B name the same service.
#define VANTRO_ENGINE_PP_CAT(a, b) VANTRO_ENGINE_PP_CAT_(a, b)
#define VANTRO_ENGINE_PP_CAT_(a, b) a##b
#define VANTRO_ENGINE_PP_SECOND(a, b, ...) b
#define VANTRO_ENGINE_PP_PROBE(...) VANTRO_ENGINE_PP_SECOND(__VA_ARGS__, 0, )
#define VANTRO_ENGINE_PP_KEEP_0(...)
#define VANTRO_ENGINE_PP_KEEP_1(...) __VA_ARGS__
#define VANTRO_ENGINE_SAME_SERVICE(a, b) VANTRO_ENGINE_PP_PROBE(VANTRO_ENGINE_SAME_##a##_##b)
#define VANTRO_ENGINE_WHEN_SERVICE(a, b, ...) \
  VANTRO_ENGINE_PP_CAT(VANTRO_ENGINE_PP_KEEP_, VANTRO_ENGINE_SAME_SERVICE(a, b))(__VA_ARGS__)
#define VANTRO_ENGINE_SAME_Auxiliary_Auxiliary ~, 1
#define VANTRO_ENGINE_SAME_Memory_Memory ~, 1
#define VANTRO_ENGINE_SAME_Session_Session ~, 1
#define VANTRO_ENGINE_SAME_Workspace_Workspace ~, 1
#define VANTRO_ENGINE_SAME_Turn_Turn ~, 1
#define VANTRO_ENGINE_SAME_Revision_Revision ~, 1
#define VANTRO_ENGINE_SAME_Object_Object ~, 1
#define VANTRO_ENGINE_SAME_Checkpoint_Checkpoint ~, 1
#define VANTRO_ENGINE_SAME_Config_Config ~, 1
#define VANTRO_ENGINE_SAME_Credential_Credential ~, 1
#define VANTRO_ENGINE_SAME_Resource_Resource ~, 1
#define VANTRO_ENGINE_SAME_Extension_Extension ~, 1
#define VANTRO_ENGINE_SAME_Task_Task ~, 1
#define VANTRO_ENGINE_SAME_ToolCatalog_ToolCatalog ~, 1

}  // namespace vantro::engine
