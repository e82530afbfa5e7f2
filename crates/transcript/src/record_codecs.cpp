// The codecs of the records that most sources above this component read or write, compiled here once.
#include "vantro/codec/codec.hpp"
#include "vantro/transcript/api_error.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/transcript/task_update_part.hpp"
#include "vantro/transcript/tool_display.hpp"

VANTRO_CODEC_DEFINE(vantro::transcript::ToolCall);
VANTRO_CODEC_DEFINE(vantro::transcript::LocalizedMessage);
VANTRO_CODEC_DEFINE(vantro::transcript::RetryPolicy);
VANTRO_CODEC_DEFINE(vantro::transcript::ApiError);
VANTRO_CODEC_DEFINE(vantro::transcript::TaskUpdatePart);
VANTRO_CODEC_DEFINE(vantro::transcript::MessagePart);
VANTRO_CODEC_DEFINE(vantro::transcript::InteractionBody);
VANTRO_CODEC_DEFINE(vantro::transcript::InteractionDecision);
VANTRO_CODEC_DEFINE(vantro::transcript::DiffStat);
VANTRO_CODEC_DEFINE(vantro::transcript::MathLine);
VANTRO_CODEC_DEFINE(vantro::transcript::ToolDisplay);
