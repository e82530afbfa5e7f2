#pragma once
// The argument checks and the small text pieces from which the media tools build their command lines and
// replies. Every check fails with ToolError InvalidArguments and a fixed text naming the argument.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/paths.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/tool_error.hpp"

namespace vantro::media {

using tool_api::ToolContext;
using tool_api::ToolError;

// The shortest digits that read back as the same double, written without an exponent and without a
// fraction when whole: 2 -> "2", 0.5 -> "0.5", -0.0 -> "-0", 1e21 -> a 1 and 21 zeros. Finite values only.
std::string plain_decimal(double value);

using common::lowercase_extension;
using common::path_extension;

// 1 to 64 bytes, each an ASCII letter, digit, '.', '_' or '-'.
[[nodiscard]] std::expected<void, ToolError> check_media_token(std::string_view name, std::string_view value);
// 1 to 256 characters, none below U+0020 nor in U+007F..U+009F.
[[nodiscard]] std::expected<void, ToolError> check_label_text(std::string_view name, std::string_view value);
// A positive normal double no larger than 86400 ("duration_seconds").
[[nodiscard]] std::expected<void, ToolError> check_clip_duration(double seconds);
// Appends "-c:v" VIDEO then "-c:a" AUDIO for the codecs given, each checked as a token first; a bad video
// codec stops before the audio codec is looked at.
[[nodiscard]] std::expected<void, ToolError> push_codec_flags(std::vector<std::string>& args,
                                                              const std::optional<std::string>& video_codec,
                                                              const std::optional<std::string>& audio_codec);

// True for an existing regular file (links followed); any failure to look counts as false.
bool is_existing_file(const std::filesystem::path& path);
// The resolved path of an input argument that names an existing file: "<name> must not be empty" for a
// blank text, "<name> is not a file: <path>" otherwise.
[[nodiscard]] std::expected<std::filesystem::path, ToolError> require_input_file(const ToolContext& context,
                                                                                 std::string_view name,
                                                                                 std::string_view text);

// The path as a value of FFmpeg's subtitles filter: filter-option escaping (a backslash before ' \ :), then
// filtergraph escaping (a backslash before \ ' [ ] , ; =), so no character of the path can end the option
// or the filter. Not valid UTF-8: InvalidArguments.
[[nodiscard]] std::expected<std::string, ToolError> escape_subtitle_filter_path(const std::filesystem::path& path);

// "atempo=F" stages whose factors multiply to `speed`, each within 0.5..2, joined with ",".
std::string atempo_chain(double speed);

// The media type of a result file by its extension, "application/octet-stream" when unknown.
std::string_view mime_for_output(const std::filesystem::path& path);
bool extension_is_gif(const std::filesystem::path& path);

}  // namespace vantro::media
