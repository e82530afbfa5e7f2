#pragma once
// The media and speech tools: media_info, media_process, speech_synthesize and speech_transcribe. Each is
// immutable and shared by every run. Outputs the model names are confined to the workspace (output_target.hpp).

#include <memory>

#include "vantro/media/environment.hpp"
#include "vantro/tool_api/deferred_guidance.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::media {

std::shared_ptr<const tool_api::Tool> make_media_info_tool(std::shared_ptr<const MediaEnvironment> environment);
std::shared_ptr<const tool_api::Tool> make_media_process_tool(std::shared_ptr<const MediaEnvironment> environment);
std::shared_ptr<const tool_api::Tool> make_speech_transcribe_tool(std::shared_ptr<const MediaEnvironment> environment);
// Speaks through espeak-ng, the system's speech program, found on the PATH.
std::shared_ptr<const tool_api::Tool> make_speech_synthesize_tool();

// The usage guidance of speech_synthesize, which names the format this platform writes.
tool_api::DeferredGuidance speech_synthesize_guidance();

}  // namespace vantro::media
