#pragma once
// A `tools/call` result as a tool output: binary blocks (images, audio, binary resources) are stored
// in the object store and attached as files; text, text resources, links and structured content
// become one cleaned text, offloaded by the long-output rule past max_result_chars. Never fails: a
// block that cannot be stored becomes a line of text saying so.
//
// Stored blocks are named with a safe base name (no folders, no "..", no control characters), get a
// MIME type only from a fixed list (anything else is application/octet-stream, so nothing a server
// sends is rendered live as HTML or SVG) and are refused above 32 MiB before decoding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/tool_api/tool_output.hpp"

namespace vantro::tool_api {
struct ToolContext;
}

namespace vantro::mcp {

tool_api::ToolOutput render_call_result(std::string_view tool, const codec::JsonDocument& result,
                                        const tool_api::ToolContext& context);

// Decodes (strict RFC 4648 base64) and stores one block; nothing (and a warning in the log) when the
// text is not valid base64, too large, or the store fails.
std::optional<tool_api::AttachedFileParts> store_content_block(const tool_api::ToolContext& context,
                                                               std::string_view name, std::string_view mime_type,
                                                               std::string_view base64);

// The MIME type when it is on the fixed list (compared without parameters and case), else
// application/octet-stream.
std::string allowed_mime_type(std::string_view mime_type);
// The last path segment of a name or URI, without query, control characters or "..".
std::string safe_base_name(std::string_view name, std::string_view fallback);

}  // namespace vantro::mcp
