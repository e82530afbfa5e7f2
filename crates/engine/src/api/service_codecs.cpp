// The engine interface's service records' codecs, compiled here once for every source that reads or writes them.
#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/config_records.hpp"
#include "vantro/engine/api/credential_records.hpp"
#include "vantro/engine/api/memory_records.hpp"
#include "vantro/engine/api/resource_records.hpp"
#include "vantro/engine/api/task_records.hpp"
#include "vantro/engine/api/tool_records.hpp"
#include "vantro/engine/api/usage_records.hpp"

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
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobExecutor);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobSchedule);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobCreateReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobSetEnabledReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobRunReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::TaskJobDeleteReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::ToolInfo);
VANTRO_CODEC_DEFINE(vantro::engine::api::UsageSummaryReq);
VANTRO_CODEC_DEFINE(vantro::engine::api::UsageGroup);
VANTRO_CODEC_DEFINE(vantro::engine::api::ToolUsageGroup);
VANTRO_CODEC_DEFINE(vantro::engine::api::UsageSummary);
VANTRO_CODEC_DEFINE(vantro::engine::api::QuotaScope);
VANTRO_CODEC_DEFINE(vantro::engine::api::QuotaStatus);
