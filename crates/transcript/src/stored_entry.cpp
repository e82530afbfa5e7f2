#include "vantro/transcript/stored_entry.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantro/codec/codec.hpp"
#include "vantro/common/escape.hpp"
#include "vantro/transcript/task_update_part.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::transcript {
namespace {

std::string literal(std::string_view text) { return common::quote_escaped(text); }

ContentPart text_part(std::string text) { return TextPart{std::move(text)}; }

std::string skill_invocation_text(const message_part::SkillInvocation& s) {
  if (!s.args) {
    return fmt::format(
        "<skill_invocation name={0}>\nApply the loaded skill {0} now with no arguments.\n"
        "</skill_invocation>",
        literal(s.name));
  }
  return fmt::format(
      "<skill_invocation name={0} arguments={1}>\nApply the loaded skill {0} now. Interpret `$ARGUMENTS` as {1} "
      "and `$1` through `$9` as its whitespace-separated arguments.\n</skill_invocation>",
      literal(s.name), literal(*s.args));
}

std::string task_update_text(const TaskUpdatePart& u) {
  std::string text = fmt::format("[background task update] task {}: {}", u.task_id, u.state);
  auto line = [&](std::string_view s) {
    text += '\n';
    text += s;
  };
  if (u.summary && !u.summary->empty()) line(*u.summary);
  if (u.command) line("command: " + *u.command);
  if (u.cwd) line("cwd: " + *u.cwd);
  if (u.agent) line("agent: " + *u.agent);
  if (u.preview && !u.preview->empty()) {
    line("--- output preview ---");
    line(*u.preview);
  }
  return text;
}

std::expected<ContentPart, CoreError> decode_input(const StoredEntryView& entry, const codec::JsonDocument& data,
                                                   std::string_view type) {
  if (type == "skill") {
    return std::unexpected(
        CoreError::context_corrupt(fmt::format("input entry {} contains an unresolved skill reference", entry.id)));
  }
  auto part = MessagePart::deserialize(data);
  if (type == "skill_invocation") {
    if (!part) {
      return std::unexpected(CoreError::context_corrupt(
          fmt::format("input entry {} has unreadable skill invocation: {}", entry.id, part.error().message())));
    }
    return text_part(skill_invocation_text(std::get<message_part::SkillInvocation>(*part)));
  }
  if (!part) {
    return std::unexpected(CoreError::context_corrupt(
        fmt::format("input entry {} has unreadable file data: {}", entry.id, part.error().message())));
  }
  // Quoted like the skill tags: a Linux path may hold '"' or '>', which would end the tag early.
  return text_part("<file path=" + literal(std::get<message_part::File>(*part).path) + " />");
}

void attach_native(const StoredEntryView& entry, ContentPart& part) {
  if (!entry.native) return;
  if (auto* text = std::get_if<TextPart>(&part)) {
    text->raw = *entry.native;
  } else if (auto* reasoning = std::get_if<ReasoningPart>(&part)) {
    reasoning->raw = *entry.native;
  } else {
    telemetry::log(telemetry::Level::warn, "vantro::transcript",
                   "native column on an entry kind that cannot hold one; ignored", {{"entry", std::string(entry.id)}});
  }
}

std::expected<ContentPart, CoreError> decode_content(const StoredEntryView& entry, const codec::JsonDocument& data) {
  auto part = ContentPart::deserialize(data);
  if (!part) {
    return std::unexpected(
        CoreError::context_corrupt(fmt::format("entry {} has unreadable data: {}", entry.id, part.error().message())));
  }
  attach_native(entry, *part);
  return std::move(*part);
}

}  // namespace

std::expected<ContentPart, CoreError> decode_entry(const StoredEntryView& entry, const codec::JsonDocument& data) {
  switch (entry.kind) {
    case EntryKind::User:
    case EntryKind::Steering:
      if (data.is_object()) {
        const codec::JsonDocument* type = data.find("type");
        if (type && type->is_string()) {
          std::string_view t = type->as_string();
          if (t == "skill_invocation" || t == "skill" || t == "file") return decode_input(entry, data, t);
        }
      }
      return decode_content(entry, data);
    case EntryKind::SkillLoad:
      return std::unexpected(
          CoreError::invalid_state("skill loads require their referenced body object during context projection"));
    case EntryKind::SkillUnload: {
      auto part = MessagePart::deserialize(data);
      if (!part) {
        return std::unexpected(CoreError::context_corrupt(
            fmt::format("skill unload entry {} has unreadable data: {}", entry.id, part.error().message())));
      }
      const auto* unload = std::get_if<message_part::SkillUnload>(&*part);
      if (!unload) {
        return std::unexpected(CoreError::context_corrupt(
            fmt::format("skill unload entry {} does not contain skill_unload data", entry.id)));
      }
      return text_part(fmt::format("<skill_unload name={}>Stop applying this skill in subsequent work.</skill_unload>",
                                   literal(unload->name)));
    }
    case EntryKind::TaskUpdate: {
      auto update = TaskUpdatePart::deserialize(data);
      if (!update) {
        return std::unexpected(CoreError::context_corrupt(
            fmt::format("task update entry {} has unreadable data: {}", entry.id, update.error().message())));
      }
      return text_part(task_update_text(*update));
    }
    default: return decode_content(entry, data);
  }
}

std::optional<ContentPart> decode_entry_text(const StoredEntryView& entry, std::string_view data) {
  auto part = codec::read_json<ContentPart>(data);
  if (!part) return std::nullopt;
  attach_native(entry, *part);
  return std::move(*part);
}

ContentPart skill_load_text(std::string_view name, std::string_view revision, std::string_view body,
                            std::string_view path, SkillLoadedBy loaded_by,
                            const std::optional<std::vector<std::string>>& unsupported) {
  std::string text = fmt::format(
      "<skill_load name={} revision={} path={} loaded_by={}>\nLoaded procedure for the skill {}. It is more "
      "specific than general guidance. Apply it whenever a subsequent invocation names this skill; stop and say so "
      "if it asks for something you cannot do.\n\n{}",
      literal(name), literal(revision), literal(path), literal(codec::name_of(loaded_by)), literal(name), body);
  if (unsupported) {
    text += fmt::format(
        "\n\n[This skill declares {}, which this build does not apply. Its steps still hold, but nothing was "
        "pre-authorised \u2014 expect the usual approvals.]",
        fmt::join(*unsupported, ", "));
  }
  text += "\n</skill_load>";
  return text_part(std::move(text));
}

std::expected<void, CoreError> read_tool_load_names(std::string_view entry_id, const codec::JsonDocument& data,
                                                    std::vector<std::string>& names) {
  const codec::JsonDocument* list = data.is_object() ? data.find("names") : nullptr;
  if (!list || !list->is_array()) {
    return std::unexpected(
        CoreError::context_corrupt(fmt::format("tool-load entry {} has no `names` array", entry_id)));
  }
  std::vector<std::string> found;
  for (const codec::JsonDocument& name : list->as_array()) {
    if (!name.is_string()) {
      return std::unexpected(
          CoreError::context_corrupt(fmt::format("tool-load entry {} has a non-string name", entry_id)));
    }
    found.emplace_back(name.as_string());
  }
  names.insert(names.end(), found.begin(), found.end());
  return {};
}

}  // namespace vantro::transcript
