#include "vantro/mcp/client_handler.hpp"

#include <cmath>

#include "vantro/common/overloaded.hpp"
#include "vantro/common/uuid_v7.hpp"
#include "vantro/tool_api/ask_user.hpp"

namespace vantro::mcp {

namespace {

using codec::JsonDocument;

ProtocolError internal_protocol_error(std::string message) { return {kInternalError, std::move(message)}; }

constexpr std::string_view kNoCallForElicitation =
    "MCP elicitation cannot be matched to one session's tool call on this connection (none or several are in "
    "flight, and the request carries no progress token of one)";

JsonDocument answer_value(const common::FieldValue& value) {
  return std::visit(common::Overloaded{
                        [](const common::FieldValue::Text& v) { return JsonDocument(v.value); },
                        [](const common::FieldValue::Number& v) {
                          return std::isfinite(v.value) ? JsonDocument(v.value) : JsonDocument();
                        },
                        [](const common::FieldValue::Bool& v) { return JsonDocument(v.value); },
                        [](const common::FieldValue::Choice& v) { return JsonDocument(v.value); },
                        [](const common::FieldValue::Choices& v) {
                          JsonDocument list = JsonDocument::array();
                          for (const auto& item : v.values) list.push_back(JsonDocument(item));
                          return list;
                        },
                    },
                    static_cast<const common::FieldValue::variant&>(value));
}

JsonDocument action(std::string_view name) { return JsonDocument::object({{"action", JsonDocument(name)}}); }

}  // namespace

std::optional<std::string_view> agreed_protocol_version(const JsonDocument& initialize_result) {
  const JsonDocument* version = initialize_result.is_object() ? initialize_result.find("protocolVersion") : nullptr;
  if (version == nullptr || !version->is_string()) return std::nullopt;
  for (const std::string_view known : kSupportedProtocolVersions)
    if (version->as_string() == known) return known;
  return std::nullopt;
}

JsonDocument McpClientHandler::initialize_params() const {
  // Announced on every connection: a pooled connection opened by a refresh also serves tool calls, and
  // a server decides from this which tools it offers. A request that comes with no UI to ask is refused.
  JsonDocument capabilities = JsonDocument::object(
      {{"elicitation",
        JsonDocument::object({{"form", JsonDocument::object({{"schemaValidation", JsonDocument(false)}})}})}});
  return JsonDocument::object({
      {"protocolVersion", JsonDocument(kProtocolVersion)},
      {"capabilities", std::move(capabilities)},
      {"clientInfo", JsonDocument::object({{"name", JsonDocument("vantro")}, {"version", JsonDocument("1.0.0")}})},
  });
}

std::expected<JsonDocument, ProtocolError> McpClientHandler::answer_request(std::string_view method,
                                                                            const JsonDocument& params,
                                                                            const InteractionContext* calling) const {
  if (method == "ping") return JsonDocument::object();
  if (method == "roots/list") return JsonDocument::object({{"roots", JsonDocument::array()}});
  if (method == "elicitation/create") return elicit(params, calling);
  return std::unexpected(ProtocolError{kMethodNotFound, std::string(method)});
}

std::expected<JsonDocument, ProtocolError> McpClientHandler::elicit(const JsonDocument& params,
                                                                    const InteractionContext* calling) const {
  const JsonDocument* schema = params.is_object() ? params.find("requestedSchema") : nullptr;
  const JsonDocument* mode = params.is_object() ? params.find("mode") : nullptr;
  const bool url_mode = (mode != nullptr && mode->is_string() && mode->as_string() == "url") ||
                        (schema == nullptr && params.is_object() && params.find("url") != nullptr);
  if (url_mode) return action("decline");
  // Asking whoever made the connection could put another session's user in front of this question.
  if (calling == nullptr) return std::unexpected(internal_protocol_error(std::string(kNoCallForElicitation)));
  const InteractionContext& interaction = *calling;
  if (!interaction.ui) return std::unexpected(internal_protocol_error("MCP elicitation requires an attached UI"));
  if (!interaction.session_id) return std::unexpected(internal_protocol_error("MCP elicitation has no vantro session"));
  if (!interaction.turn_id) return std::unexpected(internal_protocol_error("MCP elicitation has no vantro turn"));
  const JsonDocument* message = params.find("message");
  auto form = elicitation_form(message != nullptr && message->is_string() ? message->as_string() : "",
                               schema != nullptr ? *schema : JsonDocument());
  if (!form) return std::unexpected(std::move(form.error()));

  tool_api::InteractionRequest request;
  request.interaction_id = common::process_uuid_generator().next().to_string();
  request.session_id = *interaction.session_id;
  request.turn_id = *interaction.turn_id;
  request.call_id = interaction.call_id.value_or("");
  request.body = transcript::InteractionBody{std::move(*form)};
  auto decision = interaction.ui->request(request);
  if (!decision) return std::unexpected(internal_protocol_error(decision.error()));
  using namespace transcript::interaction_decision;
  return std::visit(common::Overloaded{
                        [](const common::FormAnswer& answer) -> std::expected<JsonDocument, ProtocolError> {
                          JsonDocument content = JsonDocument::object();
                          for (const auto& [key, value] : answer.values)
                            content.insert_or_assign(key, answer_value(value));
                          JsonDocument out = action("accept");
                          out.insert_or_assign("content", std::move(content));
                          return out;
                        },
                        [](const Deny&) -> std::expected<JsonDocument, ProtocolError> { return action("decline"); },
                        [](const Cancelled&) -> std::expected<JsonDocument, ProtocolError> { return action("cancel"); },
                        [](const Allow&) -> std::expected<JsonDocument, ProtocolError> {
                          return std::unexpected(internal_protocol_error("unexpected permission answer for MCP form"));
                        },
                    },
                    static_cast<const transcript::InteractionDecision::variant&>(*decision));
}

}  // namespace vantro::mcp
