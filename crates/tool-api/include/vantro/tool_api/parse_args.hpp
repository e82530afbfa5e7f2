#pragma once
// Turning a tool call's argument text into the tool's argument record.
//
// One reader exists per record type: the source beside a record's declaration instantiates it with
// VANTRO_TOOLS_ARGS_READER(Record) from parse_args_impl.hpp, so a tool body includes only this header.

#include <expected>
#include <optional>
#include <string_view>

#include "vantro/tool_api/deferred_guidance.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::codec {
class RecordReadError;
}

namespace vantro::tool_api {

// The name of the word-size unsigned kind in error texts (64 bits wide, named apart from u64).
inline constexpr std::string_view kWordSize = "usize";

// The record, or InvalidArguments carrying the reader's message (with " at line L column C" where the
// reader knows the place). A blank text reads as "{}".
template <class T>
[[nodiscard]] std::expected<T, ToolError> parse_tool_args(std::string_view text);

// As parse_tool_args; with guidance, the message ends with the expected workflow and the canonical and
// non-canonical examples.
template <class T>
[[nodiscard]] std::expected<T, ToolError> parse_tool_args_guided(std::string_view text,
                                                                 const std::optional<DeferredGuidance>& guidance);

namespace detail {

// The text to read: "{}" when the given one holds only Unicode White_Space.
std::string_view args_text(std::string_view text);
// The InvalidArguments error of a failed read.
ToolError args_error(const codec::RecordReadError& error, const DeferredGuidance* guidance);

}  // namespace detail
}  // namespace vantro::tool_api
