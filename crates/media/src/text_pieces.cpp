// Number and path texts of FFmpeg arguments, the speed filter chain and the media-type table.

#include <array>
#include <charconv>
#include <utility>

#include "vantro/codec/number_format.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/media/checks.hpp"

namespace vantro::media {

std::string plain_decimal(double value) {
  std::string out;
  codec::append_double_plain(out, value);
  // The codec writes whole values with ".0"; FFmpeg arguments and messages show them bare.
  if (out.size() >= 2 && out.ends_with(".0")) out.resize(out.size() - 2);
  return out;
}

std::expected<std::string, ToolError> escape_subtitle_filter_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (common::first_invalid_utf8(text))
    return std::unexpected(
        ToolError::invalid_arguments("subtitle path must be valid Unicode for FFmpeg's subtitle filter"));
  // Two levels, no quotes: FFmpeg reads a backslash inside quotes literally, so a quoted path with an
  // apostrophe would end the quote early.
  std::string option;
  for (char c : text) {
    if (c == '\\' || c == '\'' || c == ':') option.push_back('\\');
    option.push_back(c);
  }
  std::string graph;
  for (char c : option) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';' || c == '=') graph.push_back('\\');
    graph.push_back(c);
  }
  return graph;
}

std::string atempo_chain(double speed) {
  std::vector<double> factors;
  double x = speed;
  while (x > 2) {
    factors.push_back(2);
    x *= 0.5;
  }
  while (x < 0.5) {
    factors.push_back(0.5);
    x += x;
  }
  factors.push_back(x);
  std::string out;
  for (double f : factors) {
    if (!out.empty()) out.push_back(',');
    out += "atempo=" + plain_decimal(f);
  }
  return out;
}

std::string_view mime_for_output(const std::filesystem::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {"mp3", "audio/mpeg"},      {"wav", "audio/wav"},        {"aif", "audio/aiff"},  {"aiff", "audio/aiff"},
      {"caf", "audio/x-caf"},     {"aac", "audio/aac"},        {"ogg", "audio/ogg"},   {"opus", "audio/ogg"},
      {"flac", "audio/flac"},     {"m4a", "audio/mp4"},        {"mp4", "video/mp4"},   {"m4v", "video/mp4"},
      {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"}, {"webm", "video/webm"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},   {"json", "application/json"},
      {"srt", "text/plain"},      {"vtt", "text/plain"},       {"ass", "text/plain"},  {"txt", "text/plain"},
  }};
  const auto ext = lowercase_extension(path);
  if (ext && !ext->empty())
    for (const auto& [name, type] : kTypes)
      if (name == *ext) return type;
  return "application/octet-stream";
}

bool extension_is_gif(const std::filesystem::path& path) { return lowercase_extension(path) == "gif"; }

}  // namespace vantro::media
