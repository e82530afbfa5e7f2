#pragma once
// The uniform result of a tool call that ran.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/transcript/entry_kind.hpp"
#include "vantro/transcript/tool_display.hpp"
#include "vantro/objects/object_id.hpp"

namespace vantro::tool_api {

using transcript::ObjectRole;
using transcript::ToolDisplay;
using transcript::ToolOutcome;

// One part of what the model reads.
struct ToolContent {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct File {
    std::string name;
    std::string mime_type;
    objects::ObjectId object_id;
    std::uint64_t bytes = 0;
    friend bool operator==(const File&, const File&) = default;
  };
  std::variant<Text, File> value;
  friend bool operator==(const ToolContent&, const ToolContent&) = default;
};

// A stored object that the result keeps alive.
struct ObjectRef {
  objects::ObjectId object_id;
  std::optional<std::string> ref_key;
  ObjectRole role = ObjectRole::Output;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// The skill that a `skill` call loaded.
struct SkillLoadRecord {
  std::string name;
  std::string arguments;
  std::string revision;
  std::string body;
  std::filesystem::path path;
  friend bool operator==(const SkillLoadRecord&, const SkillLoadRecord&) = default;
};

// The three parts of an attached file: what the model reads, the card, and the reference.
struct AttachedFileParts {
  ToolContent::File file;
  ToolDisplay card;
  ObjectRef reference;
};

struct TruncatedText;

struct ToolOutput {
  std::vector<ToolContent> content;
  std::vector<ToolDisplay> displays;
  std::vector<ObjectRef> objects;
  // Names of deferred tools that this call loaded.
  std::vector<std::string> notes;
  std::optional<SkillLoadRecord> skill_load;
  ToolOutcome outcome = ToolOutcome::Ok;
  // What the call leaves to end once its result is stored (a finished command's supervisor, reaped when this
  // goes): its end then runs beside the result's sync instead of before the result.
  std::shared_ptr<void> ends_after_result;

  static ToolOutput text(std::string_view text) { return with(std::string(text), ToolOutcome::Ok); }
  static ToolOutput from_string(std::string text) { return with(std::move(text), ToolOutcome::Ok); }
  static ToolOutput failed_text(std::string_view text) { return with(std::string(text), ToolOutcome::Failed); }
  static ToolOutput failed(std::string text) { return with(std::move(text), ToolOutcome::Failed); }
  static ToolOutput refused_text(std::string_view text) { return with(std::string(text), ToolOutcome::Refused); }
  static ToolOutput refused(std::string text) { return with(std::move(text), ToolOutcome::Refused); }
  static ToolOutput cancelled_text(std::string_view text) { return with(std::string(text), ToolOutcome::Cancelled); }
  static ToolOutput cancelled(std::string text) { return with(std::move(text), ToolOutcome::Cancelled); }
  static ToolOutput from_truncated(TruncatedText truncated);

  ToolOutput push_text(std::string_view text) && {
    content.push_back({ToolContent::Text{std::string(text)}});
    return std::move(*this);
  }
  ToolOutput push_text_string(std::string text) && {
    content.push_back({ToolContent::Text{std::move(text)}});
    return std::move(*this);
  }
  ToolOutput push_display(ToolDisplay card) && {
    displays.push_back(std::move(card));
    return std::move(*this);
  }
  ToolOutput push_object(ObjectRef ref) && {
    objects.push_back(std::move(ref));
    return std::move(*this);
  }
  ToolOutput set_notes(std::vector<std::string> names) && {
    notes = std::move(names);
    return std::move(*this);
  }
  ToolOutput attach_file(AttachedFileParts parts) &&;
  ToolOutput push_truncated(TruncatedText truncated) &&;

  // Every outcome but ok is an error result for the model.
  bool is_error() const { return outcome != ToolOutcome::Ok; }

  // What the model reads: text parts as they are, file parts as "[file: name (type, N bytes)]",
  // joined by line feeds.
  std::string joined_text() const;

 private:
  static ToolOutput with(std::string text, ToolOutcome outcome) {
    ToolOutput out;
    out.content.push_back({ToolContent::Text{std::move(text)}});
    out.outcome = outcome;
    return out;
  }
};

// The parts of a stored object attached as a file. The name loses control characters and runs of white
// space, keeps at most 240 characters, and is "tool-output" when nothing is left.
AttachedFileParts attached_file_parts(const objects::ObjectId& id, std::string_view name, std::string_view mime_type,
                                      std::uint64_t bytes);

// The essence of a media type in lower case ("text/html" for " Text/HTML; charset=UTF-8"), or
// "application/octet-stream" when the text is no media type.
std::string normalize_mime_type(std::string_view text);

}  // namespace vantro::tool_api
