// User message parts and tool results as a transcript shows them.

#include "transcript/parts.hpp"

#include <string_view>

#include "vantro/codec/codec.hpp"
#include "vantro/common/preview.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/transcript/message_part.hpp"

namespace vantro::engine::transcript_view {
namespace {

namespace mp = transcript::message_part;
using api::TranscriptPart;
using PartFile = api::transcript_part::File;

std::optional<transcript::MessagePart> read_message_part(const codec::JsonDocument& payload) {
  auto part = codec::read_document<transcript::MessagePart>(payload);
  if (!part) return std::nullopt;
  return std::move(*part);
}

TranscriptPart slash_text(const std::string& name, const std::optional<std::string>& args) {
  std::string text = "/" + name;
  if (args) text.append(" ").append(*args);
  return api::transcript_part::Text{std::move(text)};
}

TranscriptPart file_part(std::string path, std::optional<std::string> mime) {
  auto name = last_component(path);
  return PartFile{.path = std::move(path), .display_name = std::move(name), .mime = std::move(mime)};
}

// A payload without a message-part tag of its own: a text or an image given by path.
std::optional<TranscriptPart> content_user_part(const codec::JsonDocument& payload) {
  auto part = transcript::ContentPart::deserialize(payload);
  if (!part) return std::nullopt;
  if (auto* text = std::get_if<transcript::TextPart>(&*part)) return api::transcript_part::Text{std::move(text->text)};
  auto* image = std::get_if<transcript::ImagePart>(&*part);
  if (!image) return std::nullopt;
  // Inline image data has nothing a transcript can point at.
  auto* path = std::get_if<transcript::image_source::Path>(&image->source);
  if (!path) return std::nullopt;
  return file_part(std::move(path->path), std::move(image->mime_type));
}

// A tool result's display column: {status, cards, duration_ms}; none when the status cannot be read.
std::optional<api::transcript_body::ToolResult> read_display(const std::string& text) {
  auto value = codec::parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* status_value = value->find("status");
  if (!status_value) return std::nullopt;
  auto status = codec::read_document<transcript::ToolStatus>(*status_value);
  if (!status) return std::nullopt;
  api::transcript_body::ToolResult out;
  out.status = *status;
  if (const auto* cards = value->find("cards"); cards && cards->is_array()) {
    // A card the front end could not draw costs only that card.
    for (const auto& card : cards->as_array())
      if (auto read = codec::read_document<transcript::ToolDisplay>(card)) out.display.push_back(std::move(*read));
  }
  if (const auto* ms = value->find("duration_ms"); ms && ms->is_unsigned()) out.duration_ms = ms->as_unsigned();
  return out;
}

}  // namespace

std::optional<std::string> last_component(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return common::utf8_lossy(last);
}

std::optional<TranscriptPart> user_part(const codec::JsonDocument& payload) {
  const auto* tag = payload.is_object() ? payload.find("type") : nullptr;
  std::string_view type = tag && tag->is_string() ? tag->as_string() : std::string_view();
  if (type == "skill_unload") {
    auto part = read_message_part(payload);
    auto* unload = part ? std::get_if<mp::SkillUnload>(&*part) : nullptr;
    if (!unload) return std::nullopt;
    return api::transcript_part::Text{"/unload " + unload->name};
  }
  if (type == "skill" || type == "skill_invocation") {
    auto part = read_message_part(payload);
    if (!part) return std::nullopt;
    if (auto* skill = std::get_if<mp::Skill>(&*part)) return slash_text(skill->name, skill->args);
    if (auto* skill = std::get_if<mp::SkillInvocation>(&*part)) return slash_text(skill->name, skill->args);
    return std::nullopt;
  }
  if (type == "file") {
    auto part = read_message_part(payload);
    auto* file = part ? std::get_if<mp::File>(&*part) : nullptr;
    if (!file) return std::nullopt;
    return file_part(std::move(file->path), std::nullopt);
  }
  if (type == "attachment") {
    auto part = read_message_part(payload);
    auto* att = part ? std::get_if<mp::Attachment>(&*part) : nullptr;
    if (!att) return std::nullopt;
    return api::transcript_part::Attachment{.object_id = std::move(att->object_id),
                                            .display_name = std::move(att->name),
                                            .mime = std::move(att->mime_type),
                                            .bytes = att->bytes};
  }
  return content_user_part(payload);
}

api::transcript_body::ToolResult tool_result_body(const transcript::ToolResultPart& result,
                                                  const std::optional<std::string>& display) {
  std::optional<api::transcript_body::ToolResult> shown;
  if (display) shown = read_display(*display);
  if (!shown) {
    shown.emplace();
    shown->status = result.is_error ? transcript::ToolStatus::Error : transcript::ToolStatus::Completed;
  }
  shown->call_id = result.call_id;
  shown->name = result.name;
  shown->summary = common::first_line_clipped(result.content);
  return std::move(*shown);
}

}  // namespace vantro::engine::transcript_view
