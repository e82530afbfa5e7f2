#include "vantro/tool_api/args/media.hpp"

#include "vantro/tool_api/parse_args_impl.hpp"

VANTRO_TOOLS_ARGS_READER(vantro::tool_api::media::InfoArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::media::TranscribeArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::media::SynthesizeArgs);
VANTRO_TOOLS_ARGS_READER(vantro::tool_api::media::ProcessArgs);
