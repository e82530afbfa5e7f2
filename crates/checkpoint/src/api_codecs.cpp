// The interface records' codecs, compiled here once for the engine, the daemon and the desktop that read or
// write them.
#include "vantro/checkpoint/api.hpp"
#include "vantro/codec/codec.hpp"

VANTRO_CODEC_DEFINE(vantro::checkpoint::api::CheckpointListReq);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::CheckpointTakeReq);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::CheckpointChangesReq);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::CheckpointDiffReq);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::CheckpointRestoreReq);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::CheckpointRestoreFileReq);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::CheckpointEntry);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::CheckpointTimeline);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::CheckpointTakeResult);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::ChangedFile);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::CheckpointChanges);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::FileDiff);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::RestoreResult);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::TurnDiffReq);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::UndoReq);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::RedoReq);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::RevertFileReq);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::TurnChanges);
VANTRO_CODEC_DEFINE(vantro::checkpoint::api::UndoStateView);
