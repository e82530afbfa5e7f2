#pragma once
// One part of a message exchanged with a model, and its JSON forms.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"

namespace vantro::transcript {

struct TextPart {
  std::string text;
  std::optional<codec::JsonDocument> raw{};
  bool truncated = false;
  friend bool operator==(const TextPart&, const TextPart&) = default;
};
constexpr auto describe(codec::tag_t<TextPart>) {
  using namespace codec;
  return record<TextPart>("TextPart", required("text", &TextPart::text), omissible("raw", &TextPart::raw),
                          omissible("truncated", &TextPart::truncated));
}

struct ReasoningPart {
  std::string text;
  std::optional<codec::JsonDocument> raw{};
  bool truncated = false;
  friend bool operator==(const ReasoningPart&, const ReasoningPart&) = default;
};
constexpr auto describe(codec::tag_t<ReasoningPart>) {
  using namespace codec;
  return record<ReasoningPart>("ReasoningPart", required("text", &ReasoningPart::text),
                               omissible("raw", &ReasoningPart::raw),
                               omissible("truncated", &ReasoningPart::truncated));
}

struct ToolCall {
  std::string id;
  std::string name;
  // The arguments as the model produced them; never parsed here.
  std::string args;
  std::optional<codec::JsonDocument> raw{};
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
constexpr auto describe(codec::tag_t<ToolCall>) {
  using namespace codec;
  return record<ToolCall>("ToolCall", required("id", &ToolCall::id), required("name", &ToolCall::name),
                          required("args", &ToolCall::args), omissible("raw", &ToolCall::raw));
}

struct ToolCallPart {
  std::vector<ToolCall> calls;
  friend bool operator==(const ToolCallPart&, const ToolCallPart&) = default;
};
constexpr auto describe(codec::tag_t<ToolCallPart>) {
  using namespace codec;
  return record<ToolCallPart>("ToolCallPart", required("calls", &ToolCallPart::calls));
}

struct ToolResultFile {
  std::string name;
  std::string mime_type;
  std::string object_id;  // ObjectId text form, not parsed here
  std::uint64_t bytes = 0;
  friend bool operator==(const ToolResultFile&, const ToolResultFile&) = default;
};
constexpr auto describe(codec::tag_t<ToolResultFile>) {
  using namespace codec;
  return record<ToolResultFile>(
      "ToolResultFile", required("name", &ToolResultFile::name), required("mime_type", &ToolResultFile::mime_type),
      required("object_id", &ToolResultFile::object_id), required("bytes", &ToolResultFile::bytes));
}

struct ToolResultPart {
  std::string call_id;
  std::string name;
  std::string content;
  std::vector<ToolResultFile> files{};
  bool is_error = false;
  friend bool operator==(const ToolResultPart&, const ToolResultPart&) = default;
};
constexpr auto describe(codec::tag_t<ToolResultPart>) {
  using namespace codec;
  return record<ToolResultPart>("ToolResultPart", required("call_id", &ToolResultPart::call_id),
                                required("name", &ToolResultPart::name), required("content", &ToolResultPart::content),
                                omissible("files", &ToolResultPart::files),
                                omissible("is_error", &ToolResultPart::is_error));
}

namespace image_source {
struct Path {
  std::string path;
  friend bool operator==(const Path&, const Path&) = default;
};
constexpr auto describe(codec::tag_t<Path>) {
  return codec::record<Path>("Path", codec::required("path", &Path::path));
}
struct Base64 {
  std::string data;
  friend bool operator==(const Base64&, const Base64&) = default;
};
constexpr auto describe(codec::tag_t<Base64>) {
  return codec::record<Base64>("Base64", codec::required("data", &Base64::data));
}
}  // namespace image_source

struct ImageSource : std::variant<image_source::Path, image_source::Base64> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<ImageSource>) {
  using namespace codec;
  return externally_tagged<ImageSource>("ImageSource", variant<image_source::Path>("path"),
                                        variant<image_source::Base64>("base64"));
}

struct ImagePart {
  std::string mime_type;
  ImageSource source{image_source::Path{}};
  friend bool operator==(const ImagePart&, const ImagePart&) = default;
};
constexpr auto describe(codec::tag_t<ImagePart>) {
  using namespace codec;
  return record<ImagePart>("ImagePart", required("mime_type", &ImagePart::mime_type),
                           required("source", &ImagePart::source));
}

struct ContentPart : std::variant<ReasoningPart, TextPart, ToolCallPart, ToolResultPart, ImagePart> {
  using variant::variant;

  [[nodiscard]] static std::expected<ContentPart, codec::RecordReadError> deserialize(const codec::JsonDocument& value);
  codec::JsonDocument serialize() const;
};
constexpr auto describe(codec::tag_t<ContentPart>) {
  using namespace codec;
  return internally_tagged<ContentPart>("ContentPart", "type", wrapped<ReasoningPart>("reasoning"),
                                        wrapped<TextPart>("text"), wrapped<ToolCallPart>("tool_call"),
                                        wrapped<ToolResultPart>("tool_result"), wrapped<ImagePart>("image"));
}

}  // namespace vantro::transcript

// Compiled once, in src/record_codecs.cpp: the turn loop and the interface records read tool calls too.
VANTRO_CODEC_DECLARE(vantro::transcript::ToolCall);
