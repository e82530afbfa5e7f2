// The engine interface's session, transcript and turn records' codecs, compiled here once for every source that reads
// or writes them.
#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/transcript_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/engine/hub.hpp"

VANTRO_CODEC_DEFINE(vantro::engine::StateNotice);
VANTRO_CODEC_DEFINE(vantro::engine::CheckpointStatus);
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
