// The JSON codecs of the engine interface's records, compiled here once for every reader and writer.
#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/config_records.hpp"
#include "vantro/engine/api/credential_records.hpp"
#include "vantro/engine/api/extension_records.hpp"
#include "vantro/engine/api/memory_records.hpp"
#include "vantro/engine/api/resource_records.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/task_records.hpp"
#include "vantro/engine/api/tool_records.hpp"
#include "vantro/engine/api/transcript_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/engine/api/usage_records.hpp"
#include "vantro/engine/api/workspace_git_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"

VANTRO_CODEC_DEFINE(vantro::engine::api::ModelCapabilities);
VANTRO_CODEC_DEFINE(vantro::engine::api::ModelConfig);
VANTRO_CODEC_DEFINE(vantro::engine::api::ProviderConfig);
VANTRO_CODEC_DEFINE(vantro::engine::api::SettingsView);
VANTRO_CODEC_DEFINE(vantro::engine::api::ConfigView);
VANTRO_CODEC_DEFINE(vantro::engine::api::PriceSnapshot);
VANTRO_CODEC_DEFINE(vantro::engine::api::ProviderCatalog);
VANTRO_CODEC_DEFINE(vantro::engine::api::ConfigUpdateReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::OpenAiCompatibleProviderReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ConfigRemoveProviderReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::CredentialState);
VANTRO_CODEC_DEFINE(vantro::engine::api::CredentialSetReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::CredentialDeleteReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::CredentialVerifyReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::CredentialVerifyResult);
VANTRO_CODEC_DEFINE(vantro::engine::api::ExtensionOrigin);
VANTRO_CODEC_DEFINE(vantro::engine::api::ManagedRuntimeStatus);
VANTRO_CODEC_DEFINE(vantro::engine::api::ManagedDependencyStatus);
VANTRO_CODEC_DEFINE(vantro::engine::api::ManagedExtensionGroupStatus);
VANTRO_CODEC_DEFINE(vantro::engine::api::ExtensionPlatformStatus);
VANTRO_CODEC_DEFINE(vantro::engine::api::ActiveSkill);
VANTRO_CODEC_DEFINE(vantro::engine::api::ExtensionDescriptor);
VANTRO_CODEC_DEFINE(vantro::engine::api::ExtensionCatalogReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ExtensionCatalog);
VANTRO_CODEC_DEFINE(vantro::engine::api::SoftwareRecommendation);
VANTRO_CODEC_DEFINE(vantro::engine::api::SoftwareCatalog);
VANTRO_CODEC_DEFINE(vantro::engine::api::ExtensionInspectReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ExtensionInstallPlan);
VANTRO_CODEC_DEFINE(vantro::engine::api::ExtensionInstallReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ExtensionSetEnabledReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ExtensionRemoveReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpUpsertReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpImportReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpImportResult);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpSetTokenReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpSetKeyReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpSetOAuthClientSecretReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpOAuthBeginReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpOAuthBeginResult);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpOAuthStatusReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpOAuthStatusResult);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpOAuthCancelReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::McpLogoutReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::MemoryListReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::MemoryAddReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::MemoryEditReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::MemoryRemoveReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::MemoryUndoReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ObjectReadReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ObjectText);
VANTRO_CODEC_DEFINE(vantro::engine::api::ObjectDataReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ObjectData);
VANTRO_CODEC_DEFINE(vantro::engine::api::ManagedResourceUpsertReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ManagedResourceListReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ManagedResourceDeleteReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ManagedResource);
VANTRO_CODEC_DEFINE(vantro::engine::api::SessionListReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::SessionSummary);
VANTRO_CODEC_DEFINE(vantro::engine::api::SessionPage);
VANTRO_CODEC_DEFINE(vantro::engine::api::ModelSelection);
VANTRO_CODEC_DEFINE(vantro::engine::api::SessionOpenReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::SessionOpened);
VANTRO_CODEC_DEFINE(vantro::engine::api::SessionRenameReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::SessionSearchReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::SessionSearchHit);
VANTRO_CODEC_DEFINE(vantro::engine::api::TranscriptReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::RuntimeTaskListReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::RuntimeTask);
VANTRO_CODEC_DEFINE(vantro::engine::api::RuntimeTaskPage);
VANTRO_CODEC_DEFINE(vantro::engine::api::RuntimeTaskStopReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::RuntimeTaskLogReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::RuntimeTaskLog);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobListReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJob);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobDraftReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobDraft);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobCreateReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobSetEnabledReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobRunReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobDeleteReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ToolInfo);
VANTRO_CODEC_DEFINE(vantro::engine::api::TranscriptPart);
VANTRO_CODEC_DEFINE(vantro::engine::api::TranscriptToolCall);
VANTRO_CODEC_DEFINE(vantro::engine::api::TranscriptBody);
VANTRO_CODEC_DEFINE(vantro::engine::api::TranscriptEntry);
VANTRO_CODEC_DEFINE(vantro::engine::api::TranscriptPage);
VANTRO_CODEC_DEFINE(vantro::engine::api::ThinkingIntent);
VANTRO_CODEC_DEFINE(vantro::engine::api::Submission);
VANTRO_CODEC_DEFINE(vantro::engine::api::SubmitAck);
VANTRO_CODEC_DEFINE(vantro::engine::api::Command);
VANTRO_CODEC_DEFINE(vantro::engine::api::PendingInteraction);
VANTRO_CODEC_DEFINE(vantro::engine::api::TurnState);
VANTRO_CODEC_DEFINE(vantro::engine::api::PendingSubmission);
VANTRO_CODEC_DEFINE(vantro::engine::api::UsageSummaryReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::TokenUsage);
VANTRO_CODEC_DEFINE(vantro::engine::api::UsageGroup);
VANTRO_CODEC_DEFINE(vantro::engine::api::ToolStats);
VANTRO_CODEC_DEFINE(vantro::engine::api::ToolUsageGroup);
VANTRO_CODEC_DEFINE(vantro::engine::api::UsageSummary);
VANTRO_CODEC_DEFINE(vantro::engine::api::QuotaScope);
VANTRO_CODEC_DEFINE(vantro::engine::api::QuotaStatus);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitInfo);
VANTRO_CODEC_DEFINE(vantro::engine::api::GitWorktree);
VANTRO_CODEC_DEFINE(vantro::engine::api::GitFileChange);
VANTRO_CODEC_DEFINE(vantro::engine::api::GitCommitSummary);
VANTRO_CODEC_DEFINE(vantro::engine::api::GitCommitFile);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitOverview);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitCommitDetail);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitDiff);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitOverviewReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitCommitReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitGenerateCommitMessageReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitSyncReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitBranchReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitCommitDetailReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceGitDiffReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceSummary);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceFileListReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceFileEntry);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceFileSearchReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceFileReadReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceFileText);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceFileBase64);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceFileWriteReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceFileCreateReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceFileRenameReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceFileDeleteReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceUpdateReq);
