#pragma once
// What the user (or the runtime on the user's side) contributes to a turn, and its JSON forms.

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
#include "vantro/transcript/task_update_part.hpp"

namespace vantro::transcript {

enum class SkillLoadedBy { User, Model };
constexpr auto describe(codec::tag_t<SkillLoadedBy>) {
  return codec::unit_enum<SkillLoadedBy>("SkillLoadedBy", "user", "model");
}

namespace message_part {

struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
constexpr auto describe(codec::tag_t<Text>) {
  return codec::record<Text>("Text", codec::required("text", &Text::text));
}

struct Skill {
  std::string name;
  std::optional<std::string> args{};  // present-but-empty differs from absent
  friend bool operator==(const Skill&, const Skill&) = default;
};
constexpr auto describe(codec::tag_t<Skill>) {
  using namespace codec;
  return record<Skill>("Skill", required("name", &Skill::name), omissible("args", &Skill::args));
}

struct SkillLoad {
  std::string name;
  std::string revision;
  std::string body_object;  // ObjectId text form
  std::string path;
  SkillLoadedBy loaded_by = SkillLoadedBy::User;
  std::vector<std::string> unsupported{};
  friend bool operator==(const SkillLoad&, const SkillLoad&) = default;
};
constexpr auto describe(codec::tag_t<SkillLoad>) {
  using namespace codec;
  return record<SkillLoad>("SkillLoad", required("name", &SkillLoad::name), required("revision", &SkillLoad::revision),
                           required("body_object", &SkillLoad::body_object), required("path", &SkillLoad::path),
                           required("loaded_by", &SkillLoad::loaded_by),
                           omissible("unsupported", &SkillLoad::unsupported));
}

struct SkillInvocation {
  std::string name;
  std::optional<std::string> args{};
  friend bool operator==(const SkillInvocation&, const SkillInvocation&) = default;
};
constexpr auto describe(codec::tag_t<SkillInvocation>) {
  using namespace codec;
  return record<SkillInvocation>("SkillInvocation", required("name", &SkillInvocation::name),
                                 omissible("args", &SkillInvocation::args));
}

struct SkillUnload {
  std::string name;
  friend bool operator==(const SkillUnload&, const SkillUnload&) = default;
};
constexpr auto describe(codec::tag_t<SkillUnload>) {
  return codec::record<SkillUnload>("SkillUnload", codec::required("name", &SkillUnload::name));
}

struct File {
  std::string path;
  friend bool operator==(const File&, const File&) = default;
};
constexpr auto describe(codec::tag_t<File>) {
  return codec::record<File>("File", codec::required("path", &File::path));
}

struct Attachment {
  std::string object_id;  // ObjectId text form
  std::string name;
  std::string mime_type;
  std::uint64_t bytes = 0;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};
constexpr auto describe(codec::tag_t<Attachment>) {
  using namespace codec;
  return record<Attachment>("Attachment", required("object_id", &Attachment::object_id),
                            required("name", &Attachment::name), required("mime_type", &Attachment::mime_type),
                            required("bytes", &Attachment::bytes));
}

struct TaskUpdate {
  TaskUpdatePart update;
  friend bool operator==(const TaskUpdate&, const TaskUpdate&) = default;
};
constexpr auto describe(codec::tag_t<TaskUpdate>) {
  return codec::record<TaskUpdate>("TaskUpdate", codec::required("update", &TaskUpdate::update));
}

}  // namespace message_part

struct MessagePart
    : std::variant<message_part::Text, message_part::Skill, message_part::SkillLoad, message_part::SkillInvocation,
                   message_part::SkillUnload, message_part::File, message_part::Attachment, message_part::TaskUpdate> {
  using variant::variant;

  [[nodiscard]] static std::expected<MessagePart, codec::RecordReadError> deserialize(const codec::JsonDocument& value);
  codec::JsonDocument serialize() const;
};
constexpr auto describe(codec::tag_t<MessagePart>) {
  using namespace codec;
  using namespace message_part;
  return internally_tagged<MessagePart>("MessagePart", "type", variant<Text>("text"), variant<Skill>("skill"),
                                        variant<SkillLoad>("skill_load"), variant<SkillInvocation>("skill_invocation"),
                                        variant<SkillUnload>("skill_unload"), variant<File>("file"),
                                        variant<Attachment>("attachment"), variant<TaskUpdate>("task_update"));
}

}  // namespace vantro::transcript

VANTRO_CODEC_DECLARE(vantro::transcript::MessagePart);
