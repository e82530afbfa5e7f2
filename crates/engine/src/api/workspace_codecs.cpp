// The engine interface's workspace records' codecs, compiled here once for every source that reads or writes them.
#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/workspace_records.hpp"
#include "vantro/engine/api/workspace_git_records.hpp"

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
VANTRO_CODEC_DEFINE(vantro::engine::api::WorkspaceSelector);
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
