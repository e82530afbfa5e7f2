// Resolving skill references of an input against the session's skill state.
#include "vantro/agent/skill_refs.hpp"

#include "vantro/common/utf8.hpp"
#include "vantro/objects/object_store.hpp"

namespace vantro::agent {

namespace {

// Trimmed, leading slashes removed (a blank behind them stays).
std::expected<std::string, LoopError> clean_name(std::string_view name) {
  std::string_view rest = common::trim_unicode_white_space(name);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return std::unexpected(LoopError::invalid_state("skill name is required"));
  return std::string(rest);
}

std::optional<std::string> clean_args(const std::optional<std::string>& args) {
  if (!args) return std::nullopt;
  std::string_view trimmed = common::trim_unicode_white_space(*args);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::vector<transcript::MessagePart>, LoopError> resolve_skill(
    const transcript::message_part::Skill& skill, SkillLoadState& state) {
  auto name = clean_name(skill.name);
  if (!name) return std::unexpected(std::move(name.error()));
  std::optional<std::string> args = clean_args(skill.args);
  const AgentRun& run = *state.run;
  if (!run.skills) return std::unexpected(LoopError::invalid_state("skills are not available in this run"));
  auto loaded = run.skills->load(*name);
  if (!loaded) return std::unexpected(LoopError::invalid_state(loaded.error()));
  transcript::message_part::SkillInvocation invocation{loaded->name, args};
  if (auto it = state.loaded.find(loaded->name);
      it != state.loaded.end() && it->second == LoadedSkillState{loaded->revision, loaded->path})
    return std::vector<transcript::MessagePart>{std::move(invocation)};
  state.loaded[loaded->name] = LoadedSkillState{loaded->revision, loaded->path};
  auto body = run.services->objects->put(loaded->body);
  if (!body) return std::unexpected(LoopError(std::move(body.error())));
  transcript::message_part::SkillLoad load{
      loaded->name,       loaded->revision, body->to_string(), loaded->path, transcript::SkillLoadedBy::User,
      loaded->unsupported};
  return std::vector<transcript::MessagePart>{std::move(load), std::move(invocation)};
}

}  // namespace

std::expected<SkillLoadState, LoopError> load_skill_state(const AgentRun& run) {
  auto loaded = skill_state_locked(run.services->store, *run.services->objects, run.session_id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return SkillLoadState{&run, std::move(*loaded)};
}

std::expected<std::vector<transcript::MessagePart>, LoopError> resolve_skill_refs(transcript::MessagePart part,
                                                                                  SkillLoadState& state) {
  if (std::holds_alternative<transcript::message_part::SkillLoad>(part) ||
      std::holds_alternative<transcript::message_part::SkillInvocation>(part))
    return std::unexpected(LoopError::invalid_state("skill load state may only be produced by the engine"));
  if (const auto* skill = std::get_if<transcript::message_part::Skill>(&part)) return resolve_skill(*skill, state);
  if (const auto* unload = std::get_if<transcript::message_part::SkillUnload>(&part)) {
    auto name = clean_name(unload->name);
    if (!name) return std::unexpected(std::move(name.error()));
    state.loaded.erase(*name);
    return std::vector<transcript::MessagePart>{transcript::message_part::SkillUnload{std::move(*name)}};
  }
  return std::vector<transcript::MessagePart>{std::move(part)};
}

}  // namespace vantro::agent
