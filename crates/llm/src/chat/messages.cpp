// Conversions of message content shared by every chat kind: joined text, the user message with
// its text and image items, and the response format.

#include <algorithm>

#include "vantro/llm/chat/body.hpp"
#include "vantro/llm/images.hpp"

namespace vantro::llm::chat {
namespace {

Json text_item(std::string_view text) { return Json::object({{"type", Json("text")}, {"text", Json(text)}}); }

}  // namespace

std::string join_text_parts(std::span<const core::ContentPart> parts) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    const auto* text = std::get_if<core::TextPart>(&part);
    if (!text) continue;
    if (!first) out += "\n\n";
    out += text->text;
    first = false;
  }
  return out;
}

std::optional<Json> chat_user_part(const core::ContentPart& part, std::optional<bool> vision,
                                   std::vector<std::string>& warnings) {
  if (const auto* text = std::get_if<core::TextPart>(&part)) return text_item(text->text);
  const auto* image = std::get_if<core::ImagePart>(&part);
  if (!image) return std::nullopt;
  auto prepared = prepare_images(*image, vision, warnings);
  if (auto* placeholder = std::get_if<std::string>(&prepared)) return text_item(*placeholder);
  const auto& ready = std::get<PreparedImage>(prepared);
  std::string url = "data:" + ready.media_type + ";base64," + ready.data;
  return Json::object({{"type", Json("image_url")}, {"image_url", Json::object({{"url", Json(std::move(url))}})}});
}

Json chat_user_message(std::span<const core::ContentPart> parts, std::optional<bool> vision,
                       std::vector<std::string>& warnings) {
  Json message = Json::object({{"role", Json("user")}});
  const bool all_text = std::all_of(parts.begin(), parts.end(),
                                    [](const auto& part) { return std::holds_alternative<core::TextPart>(part); });
  if (all_text) {
    message.insert_or_assign("content", join_text_parts(parts));
    return message;
  }
  Json items = Json::array();
  for (const auto& part : parts)
    if (auto item = chat_user_part(part, vision, warnings)) items.push_back(std::move(*item));
  message.insert_or_assign("content", std::move(items));
  return message;
}

Json chat_response_format(const ResponseFormat& format, std::vector<std::string>&) {
  if (std::holds_alternative<JsonFormat>(format)) return Json::object({{"type", Json("json_object")}});
  const auto& schema = std::get<JsonSchemaFormat>(format);
  return Json::object(
      {{"type", Json("json_schema")},
       {"json_schema",
        Json::object({{"name", Json(schema.name)}, {"schema", schema.schema}, {"strict", Json(schema.strict)}})}});
}

Json deepseek_response_format(const ResponseFormat& format, std::vector<std::string>& warnings) {
  if (std::holds_alternative<JsonSchemaFormat>(format)) {
    warnings.emplace_back(
        "deepseek only accepts {\"type\":\"json_object\"}; the json_schema was dropped, put the expected field "
        "shape into the prompt");
  }
  return Json::object({{"type", Json("json_object")}});
}

}  // namespace vantro::llm::chat
