#include "vantro/mcp/content_blocks.hpp"

#include <array>

#include "vantro/codec/writer.hpp"
#include "vantro/common/base64.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/mcp/text_hygiene.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"
#include "limits.hpp"
#include "mcp_log.hpp"

namespace vantro::mcp {

namespace {

using codec::JsonDocument;

constexpr std::array<std::string_view, 22> kMimeTypes = {"image/png",
                                                         "image/jpeg",
                                                         "image/gif",
                                                         "image/webp",
                                                         "image/bmp",
                                                         "audio/mpeg",
                                                         "audio/wav",
                                                         "audio/x-wav",
                                                         "audio/ogg",
                                                         "audio/webm",
                                                         "audio/flac",
                                                         "audio/mp4",
                                                         "application/pdf",
                                                         "application/json",
                                                         "application/zip",
                                                         "application/gzip",
                                                         "application/octet-stream",
                                                         "text/plain",
                                                         "text/csv",
                                                         "text/markdown",
                                                         "video/mp4",
                                                         "video/webm"};

std::string text_of(const JsonDocument& node, std::string_view key) {
  const JsonDocument* value = node.is_object() ? node.find(key) : nullptr;
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

}  // namespace

std::string allowed_mime_type(std::string_view mime_type) {
  const std::string essence = tool_api::normalize_mime_type(mime_type);
  if (std::find(kMimeTypes.begin(), kMimeTypes.end(), essence) != kMimeTypes.end()) return essence;
  return "application/octet-stream";
}

std::string safe_base_name(std::string_view name, std::string_view fallback) {
  std::string_view rest = name.substr(0, name.find_first_of("?#"));
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  if (const auto slash = rest.find_last_of("/\\"); slash != std::string_view::npos) rest.remove_prefix(slash + 1);
  std::string clean = sanitize_server_text(rest);
  std::erase_if(clean, [](char c) { return c == '\n' || c == '\t' || c == ':'; });
  if (clean.empty() || clean == "." || clean == "..") return std::string(fallback);
  return clean;
}

std::optional<tool_api::AttachedFileParts> store_content_block(const tool_api::ToolContext& context,
                                                               std::string_view name, std::string_view mime_type,
                                                               std::string_view base64) {
  if (base64.size() / 4 * 3 > kMaxBlockBytes) {
    detail::log_warning("a content block exceeds " + std::to_string(kMaxBlockBytes) + " bytes and was not stored");
    return std::nullopt;
  }
  auto bytes = common::base64_decode(base64);
  if (!bytes) {
    detail::log_warning("a content block was not valid base64: invalid encoding");
    return std::nullopt;
  }
  auto parts = tool_api::store_output_bytes(context, name, mime_type, *bytes);
  if (!parts) {
    detail::log_warning("could not store a content block: " + parts.error().message());
    return std::nullopt;
  }
  return std::move(*parts);
}

tool_api::ToolOutput render_call_result(std::string_view tool, const JsonDocument& result,
                                        const tool_api::ToolContext& context) {
  // An answer of another shape is a broken server, not a tool that had nothing to say.
  const JsonDocument* listed_content = result.is_object() ? result.find("content") : nullptr;
  if (listed_content == nullptr || !listed_content->is_array())
    return tool_api::ToolOutput::failed("`" + sanitize_server_text(tool) + "` returned a malformed result: " +
                                        (result.is_object() ? "its `content` is not an array" : "it is not an object"));
  tool_api::ToolOutput output;
  const JsonDocument* is_error = result.is_object() ? result.find("isError") : nullptr;
  const bool failed = is_error != nullptr && is_error->is_bool() && is_error->as_bool();
  output.outcome = failed ? tool_api::ToolOutcome::Failed : tool_api::ToolOutcome::Ok;
  const std::string clean_tool = sanitize_server_text(tool);
  std::vector<std::string> pieces;
  const auto attach = [&](std::string_view name, std::string_view mime, std::string_view data,
                          std::string_view unstored) {
    if (auto parts = store_content_block(context, name, mime, data)) {
      output = std::move(output).attach_file(std::move(*parts));
    } else {
      pieces.emplace_back(unstored);
    }
  };
  const JsonDocument* content = result.is_object() ? result.find("content") : nullptr;
  if (content != nullptr && content->is_array()) {
    std::size_t k = 0;
    for (const auto& block : content->as_array()) {
      ++k;
      const std::string type = text_of(block, "type");
      if (type == "text") {
        pieces.push_back(text_of(block, "text"));
      } else if (type == "image" || type == "audio") {
        const std::string mime = allowed_mime_type(sanitize_server_text(text_of(block, "mimeType")));
        const std::string name = safe_base_name(clean_tool + "-" + type + "-" + std::to_string(k), type);
        attach(name, mime, text_of(block, "data"), "[" + type + ": " + mime + ", could not be stored]");
      } else if (type == "resource") {
        const JsonDocument* resource = block.find("resource");
        const JsonDocument empty = JsonDocument::object();
        const JsonDocument& r = resource != nullptr && resource->is_object() ? *resource : empty;
        const std::string uri = sanitize_server_text(text_of(r, "uri"));
        if (r.find("blob") != nullptr) {
          const std::string raw_mime = text_of(r, "mimeType");
          const std::string mime = allowed_mime_type(raw_mime.empty() ? "application/octet-stream" : raw_mime);
          attach(safe_base_name(uri, clean_tool + "-resource-" + std::to_string(k)), mime, text_of(r, "blob"),
                 "[resource " + uri + ": " + mime + ", could not be stored]");
        } else {
          pieces.push_back("<resource uri=\"" + uri + "\">\n" + text_of(r, "text") + "\n</resource>");
        }
      } else if (type == "resource_link") {
        std::string line = "[resource link " + text_of(block, "name") + " → " + text_of(block, "uri");
        if (const std::string description = text_of(block, "description"); !description.empty()) {
          line += " — " + description;
        }
        pieces.push_back(line + "]");
      }
    }
  }
  if (const JsonDocument* structured = result.is_object() ? result.find("structuredContent") : nullptr) {
    pieces.push_back("structured content:\n" + codec::to_json_pretty(*structured));
  }
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined.append(pieces[i]);
  }
  const std::string text = sanitize_server_text(joined);
  if (common::is_unicode_blank(text)) {
    // The tool's name is cleaned here too: it is server text like any other.
    return std::move(output).push_text_string(failed ? "`" + clean_tool +
                                                           "` reported failure but returned no error details."
                                                     : "`" + clean_tool + "` returned no content.");
  }
  if (common::char_count(text) > context.max_result_chars) {
    auto cut = tool_api::truncate_long_output(context, tool_api::ObjectRole::Output, std::nullopt, text,
                                              tool_api::TruncationHint::ReadRange);
    if (cut) return std::move(output).push_truncated(std::move(*cut));
    detail::log_warning("could not offload output: " + cut.error().message());
  }
  return std::move(output).push_text_string(text);
}

}  // namespace vantro::mcp
