// Argument checks of the media tools and the input-file test.

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "vantro/common/utf8.hpp"
#include "vantro/media/checks.hpp"

namespace vantro::media {

namespace {

bool token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool control_char(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

}  // namespace

std::expected<void, ToolError> check_media_token(std::string_view name, std::string_view value) {
  bool ok = !value.empty() && value.size() <= 64;
  for (char c : value) ok = ok && token_byte(c);
  if (ok) return {};
  return std::unexpected(ToolError::invalid_arguments(
      std::string(name) + " must be a codec/language token containing only letters, digits, '.', '_', or '-'"));
}

std::expected<void, ToolError> check_label_text(std::string_view name, std::string_view value) {
  std::size_t count = 0;
  bool ok = common::first_invalid_utf8(value) == std::nullopt;
  for (std::size_t i = 0; ok && i < value.size(); ++count) {
    char32_t cp = 0;
    const std::size_t length = common::decode_utf8(value, i, cp);
    ok = length != 0 && !control_char(cp);
    i += length;
  }
  if (ok && count >= 1 && count <= 256) return {};
  return std::unexpected(
      ToolError::invalid_arguments(std::string(name) + " must contain 1..256 characters and no control characters"));
}

std::expected<void, ToolError> check_clip_duration(double seconds) {
  if (std::isnormal(seconds) && seconds > 0 && seconds <= 86400) return {};
  return std::unexpected(ToolError::invalid_arguments("duration_seconds must be finite and between " +
                                                      plain_decimal(std::numeric_limits<double>::min()) + " and " +
                                                      plain_decimal(86400)));
}

std::expected<void, ToolError> push_codec_flags(std::vector<std::string>& args,
                                                const std::optional<std::string>& video_codec,
                                                const std::optional<std::string>& audio_codec) {
  if (video_codec) {
    if (auto ok = check_media_token("video_codec", *video_codec); !ok) return ok;
    args.insert(args.end(), {"-c:v", *video_codec});
  }
  if (audio_codec) {
    if (auto ok = check_media_token("audio_codec", *audio_codec); !ok) return ok;
    args.insert(args.end(), {"-c:a", *audio_codec});
  }
  return {};
}

bool is_existing_file(const std::filesystem::path& path) {
  struct stat st {};
  // Links are followed; a pipe or a device (/dev/zero) would hold the program until its time limit.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<std::filesystem::path, ToolError> require_input_file(const ToolContext& context, std::string_view name,
                                                                   std::string_view text) {
  if (common::is_unicode_blank(text))
    return std::unexpected(ToolError::invalid_arguments(std::string(name) + " must not be empty"));
  if (auto ok = tool_api::check_path_text(name, text); !ok) return std::unexpected(ok.error());
  std::filesystem::path resolved = tool_api::resolve_tool_path(context, text);
  if (is_existing_file(resolved)) return resolved;
  return std::unexpected(
      ToolError::invalid_arguments(std::string(name) + " is not a file: " + common::utf8_lossy(resolved.native())));
}

}  // namespace vantro::media
