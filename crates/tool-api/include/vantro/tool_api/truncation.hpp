#pragma once
// Long tool texts: stored whole in the object store, shown to the model cut at both ends.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/objects/object_error.hpp"
#include "vantro/tool_api/tool_error.hpp"
#include "vantro/tool_api/tool_output.hpp"

namespace vantro::tool_api {

struct ToolContext;

// Chooses the sentence that tells the model how to see the omitted part.
enum class TruncationHint : std::uint8_t {
  ReadRange = 0,
  NarrowRequest = 1,
  FilterAtSource = 2,
  NotRetrievable = 3,
};

std::string_view truncation_sentence(TruncationHint hint);

struct TruncatedText {
  // An output card: the stored full text, its characters, and whether the model saw it cut.
  ToolDisplay display;
  std::string text;
  ObjectRef object;
};

// The text whole when it has at most max_result_chars characters (nothing stored), else stored and
// cut. A store failure fails the whole result.
[[nodiscard]] std::expected<ToolOutput, ToolError> text_output_limited(const ToolContext& context,
                                                                       std::string_view text, TruncationHint hint);

// Always stores the full text; cuts it when it has more than max_result_chars characters.
[[nodiscard]] std::expected<TruncatedText, objects::ObjectError> truncate_long_output(
    const ToolContext& context, ObjectRole role, std::optional<std::string> ref_key, std::string_view text,
    TruncationHint hint);

// Stores the bytes and gives the parts to attach them as a file.
[[nodiscard]] std::expected<AttachedFileParts, objects::ObjectError> store_output_bytes(const ToolContext& context,
                                                                                        std::string_view name,
                                                                                        std::string_view mime_type,
                                                                                        std::string_view bytes);

// Streams the file at `source` into the store and gives the parts to attach it, sized as stored.
[[nodiscard]] std::expected<AttachedFileParts, objects::ObjectError> store_output_file(
    const ToolContext& context, std::string_view name, std::string_view mime_type, const std::filesystem::path& source);

}  // namespace vantro::tool_api
