#pragma once
// The body of POST /api/rpc/<operation>, for every operation of the engine's operation table:
//   no parameter        the JSON literal null
//   one parameter       that value itself: a record as its object, an id or a text as a string, a flag as a
//                       boolean
//   several parameters  a JSON array of the values in parameter order; an absent optional value is null
// Inside a record, each record's own JSON writer (its codec declaration) decides whether an absent optional
// field is left out or written as null, and the daemon's readers take both: absence and null are the same
// none. A 2xx reply is the operation's reply in its JSON form (null for "answers nothing"); any other status
// carries the engine's ApiError.
//
// The operations whose bodies are not listed field by field elsewhere follow the same rule; this is the
// presence each one's writer uses, so client and daemon agree without a second list:
//   9  workspace_file_search                  WorkspaceFileSearchReq, by its declaration
//   11 workspace_file_read_base64             WorkspaceFileReadReq: "workspace", "path" (both always)
//   16 workspace_git_overview                 WorkspaceGitOverviewReq, by its declaration
//   18 workspace_git_generate_commit_message  WorkspaceGitGenerateCommitMessageReq, by its declaration
//   21 workspace_git_commit_detail            WorkspaceGitCommitDetailReq, by its declaration
//   27 tool_list                              null
//   35 submit                                 the Submission object, by its declaration
//   36 control                                the Command object (tag "command"), by its declaration
//   39 turn_diff                              TurnDiffReq, by its declaration
//   47 checkpoint_restore_file                CheckpointRestoreFileReq, by its declaration
//   49 undo                                   UndoReq, by its declaration
//   50 redo                                   [session id, RedoReq]: a two-element array
//   57 config_upsert_openai_compatible        OpenAiCompatibleProviderReq, by its declaration
//   58 config_remove_provider                 ConfigRemoveProviderReq, by its declaration
//   66 managed_resource_upsert                ManagedResourceUpsertReq, by its declaration
//   67 managed_resource_delete                ManagedResourceDeleteReq, by its declaration
//   76 extension_mcp_set_token                McpSetTokenReq, by its declaration
//   78 extension_mcp_set_oauth_client_secret  McpSetOAuthClientSecretReq, by its declaration
//   79 extension_mcp_oauth_begin              McpOAuthBeginReq, by its declaration
//   80 extension_mcp_oauth_status             McpOAuthStatusReq, by its declaration
//   81 extension_mcp_oauth_cancel             McpOAuthCancelReq, by its declaration
// "By its declaration": optional members are written as null, omissible ones are left out when empty.

#include <string_view>

namespace vantro::daemon_wire {

inline constexpr std::string_view kRpcPrefix = "/api/rpc/";

}  // namespace vantro::daemon_wire
