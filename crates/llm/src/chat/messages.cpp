// Conversions of message content shared by every chat kind: joined text, the user message with
// its text and image items, and the response format.

#include <algorithm>

#include "vantro/codec/writer.hpp"
#include "vantro/llm/chat/body.hpp"
#include "vantro/llm/images.hpp"

namespace vantro::llm::chat {
namespace {

void write_text_item(codec::JsonWriter& w, std::string_view text) {
  w.begin_object();
  w.key("type");
  w.string("text");
  w.key("text");
  w.string(text);
  w.end_object();
}

void write_user_part(codec::JsonWriter& w, const transcript::ContentPart& part, std::optional<bool> vision,
                     std::vector<std::string>& warnings) {
  if (const auto* text = std::get_if<transcript::TextPart>(&part)) return write_text_item(w, text->text);
  const auto* image = std::get_if<transcript::ImagePart>(&part);
  if (!image) return;
  auto prepared = prepare_image(*image, vision, warnings);
  if (auto* placeholder = std::get_if<std::string>(&prepared)) return write_text_item(w, *placeholder);
  const auto& ready = std::get<PreparedImage>(prepared);
  w.begin_object();
  w.key("type");
  w.string("image_url");
  w.key("image_url");
  w.begin_object();
  w.key("url");
  w.string("data:" + ready.media_type + ";base64," + ready.data);
  w.end_object();
  w.end_object();
}

}  // namespace

std::string join_text_parts(std::span<const transcript::ContentPart> parts) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    const auto* text = std::get_if<transcript::TextPart>(&part);
    if (!text) continue;
    if (!first) out += "\n\n";
    out += text->text;
    first = false;
  }
  return out;
}

void write_chat_user_message(codec::JsonWriter& w, std::span<const transcript::ContentPart> parts,
                             std::optional<bool> vision, std::vector<std::string>& warnings) {
  w.begin_object();
  w.key("role");
  w.string("user");
  w.key("content");
  const bool all_text = std::all_of(
      parts.begin(), parts.end(), [](const auto& part) { return std::holds_alternative<transcript::TextPart>(part); });
  if (all_text && parts.size() == 1) {
    w.string(std::get<transcript::TextPart>(parts[0]).text);
  } else if (all_text) {
    w.string(join_text_parts(parts));
  } else {
    w.begin_array();
    for (const auto& part : parts) write_user_part(w, part, vision, warnings);
    w.end_array();
  }
  w.end_object();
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
