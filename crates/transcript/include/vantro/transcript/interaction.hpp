#pragma once
// Questions put to the user during a turn (permission, environment passthrough, forms) and the
// user's decisions, with their JSON forms.

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"
#include "vantro/common/form.hpp"
#include "vantro/common/form_json.hpp"
#include "vantro/common/form_value.hpp"

namespace vantro::transcript {

// How far an allow decision reaches.
enum class GrantScope { Once, Turn, Session, Workspace, Global };
constexpr auto describe(codec::tag_t<GrantScope>) {
  return codec::unit_enum<GrantScope>("GrantScope", "once", "turn", "session", "workspace", "global");
}

// What gave an allow decision.
enum class DecisionSource { Rule, Grant, Model, DeepModel, User };
constexpr auto describe(codec::tag_t<DecisionSource>) {
  return codec::unit_enum<DecisionSource>("DecisionSource", "rule", "grant", "model", "deep_model", "user");
}

namespace interaction_body {

struct Permission {
  std::string tool;
  std::string args_preview;
  std::string reason;
  std::vector<std::string> caveats{};
  std::vector<GrantScope> offered_scopes{};
  std::optional<std::string> grant_preview{};
  friend bool operator==(const Permission&, const Permission&) = default;
};
constexpr auto describe(codec::tag_t<Permission>) {
  using namespace codec;
  return record<Permission>(
      "Permission", required("tool", &Permission::tool), required("args_preview", &Permission::args_preview),
      required("reason", &Permission::reason), omissible("caveats", &Permission::caveats),
      required("offered_scopes", &Permission::offered_scopes), omissible("grant_preview", &Permission::grant_preview));
}

struct EnvPassthrough {
  std::string skill;
  std::vector<std::string> vars{};
  std::vector<GrantScope> offered_scopes{};
  friend bool operator==(const EnvPassthrough&, const EnvPassthrough&) = default;
};
constexpr auto describe(codec::tag_t<EnvPassthrough>) {
  using namespace codec;
  return record<EnvPassthrough>("EnvPassthrough", required("skill", &EnvPassthrough::skill),
                                required("vars", &EnvPassthrough::vars),
                                required("offered_scopes", &EnvPassthrough::offered_scopes));
}

}  // namespace interaction_body

// A form body carries the form's own keys beside the tag.
struct InteractionBody : std::variant<interaction_body::Permission, interaction_body::EnvPassthrough, common::Form> {
  using variant::variant;

  [[nodiscard]] static std::expected<InteractionBody, codec::RecordReadError> deserialize(
      const codec::JsonDocument& value);
  codec::JsonDocument serialize() const;
};
constexpr auto describe(codec::tag_t<InteractionBody>) {
  using namespace codec;
  using namespace interaction_body;
  return internally_tagged<InteractionBody>("InteractionBody", "type", variant<Permission>("permission"),
                                            variant<EnvPassthrough>("env_passthrough"), wrapped<common::Form>("form"));
}

namespace interaction_decision {

struct Allow {
  GrantScope scope = GrantScope::Once;
  std::optional<DecisionSource> source{};
  friend bool operator==(const Allow&, const Allow&) = default;
};
constexpr auto describe(codec::tag_t<Allow>) {
  using namespace codec;
  return record<Allow>("Allow", required("scope", &Allow::scope), omissible("source", &Allow::source));
}

struct Deny {
  std::optional<std::string> reason{};
  friend bool operator==(const Deny&, const Deny&) = default;
};
constexpr auto describe(codec::tag_t<Deny>) {
  return codec::record<Deny>("Deny", codec::omissible("reason", &Deny::reason));
}

struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

}  // namespace interaction_decision

// A submitted decision carries the answer's keys beside the tag.
struct InteractionDecision : std::variant<interaction_decision::Allow, interaction_decision::Deny, common::FormAnswer,
                                          interaction_decision::Cancelled> {
  using variant::variant;

  [[nodiscard]] static std::expected<InteractionDecision, codec::RecordReadError> deserialize(
      const codec::JsonDocument& value);
  codec::JsonDocument serialize() const;
};
constexpr auto describe(codec::tag_t<InteractionDecision>) {
  using namespace codec;
  using namespace interaction_decision;
  return internally_tagged<InteractionDecision>("InteractionDecision", "type", variant<Allow>("allow"),
                                                variant<Deny>("deny"), wrapped<common::FormAnswer>("submitted"),
                                                unit<Cancelled>("cancelled"));
}

}  // namespace vantro::transcript

VANTRO_CODEC_DECLARE(vantro::transcript::InteractionBody);
VANTRO_CODEC_DECLARE(vantro::transcript::InteractionDecision);
