// The engine interface's extension records' codecs, compiled here once for every source that reads or writes them.
#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/extension_records.hpp"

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
