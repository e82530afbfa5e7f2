// Elicitation schemas to forms, and the answers of the client handler.

#include "vantro/mcp/elicitation.hpp"

#include <gtest/gtest.h>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/mcp/client_handler.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::mcp {
namespace {

using codec::JsonDocument;
namespace control = common::control;

JsonDocument json_of(std::string_view text) {
  auto doc = codec::parse_json(text);
  if (!doc) throw std::runtime_error(doc.error().message());
  return std::move(*doc);
}

common::Control control_of(std::string_view property) {
  auto form = elicitation_form("m", json_of(std::string(R"({"properties":{"p":)") + std::string(property) + "}}"));
  if (!form) throw std::runtime_error(form.error().message);
  return form->fields.at(0).control;
}

std::string failure_of(std::string_view schema) {
  auto form = elicitation_form("m", json_of(schema));
  return form ? "" : std::to_string(form.error().code) + " " + form.error().message;
}

TEST(McpElicitation, ControlsTable) {
  EXPECT_EQ(
      control_of(R"({"type":"string","enum":["a","b"],"enumNames":["Alpha"]})"),
      common::Control(control::Select{{{"a", "Alpha", std::nullopt}, {"b", "b", std::nullopt}}, std::nullopt, false}));
  EXPECT_EQ(control_of(R"({"type":"array","items":{"anyOf":[{"const":"x","title":"X"}]},"minItems":1})"),
            common::Control(control::MultiSelect{{{"x", "X", std::nullopt}}, {}, 1, std::nullopt}));
  EXPECT_EQ(control_of(R"({})"), common::Control(control::Input{}));
  EXPECT_EQ(control_of(R"(5)"), common::Control(control::Input{}));
  EXPECT_EQ(control_of(R"({"type":"string","maxLength":2.5,"default":"d"})"),
            common::Control(control::Input{"d", std::nullopt, std::nullopt}));
  EXPECT_EQ(control_of(R"({"type":"string","maxLength":-1})"), common::Control(control::Input{}));
  EXPECT_EQ(control_of(R"({"type":"integer","minimum":-3})"),
            common::Control(control::Number{std::nullopt, -3.0, std::nullopt, true}));
  EXPECT_EQ(control_of(R"({"type":"boolean","default":true})"), common::Control(control::Confirm{true}));
  EXPECT_EQ(
      control_of(R"({"oneOf":[{"const":"a","title":"A"},{"const":"b"},{"title":"c"}]})"),
      common::Control(control::Select{{{"a", "A", std::nullopt}, {"b", "b", std::nullopt}}, std::nullopt, false}));
}

TEST(McpElicitation, FormAndFailures) {
  auto form =
      elicitation_form("Who?", json_of(R"({"properties":{"n":{"title":"Name","description":"d"}},"required":["n"]})"));
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->title, "MCP input");
  EXPECT_EQ(form->message, "Who?");
  EXPECT_EQ(form->submit_label, "Continue");
  EXPECT_EQ(form->cancel_label, "Cancel");
  EXPECT_EQ(form->fields.at(0).label, "Name");
  EXPECT_EQ(form->fields.at(0).help, "d");
  EXPECT_TRUE(form->fields.at(0).required);

  EXPECT_EQ(failure_of(R"({})"), "-32602 elicitation schema has no properties");
  EXPECT_EQ(failure_of(R"({"properties":{"p":{"type":"object"}}})"),
            "-32602 unsupported elicitation field type `object`");
  EXPECT_EQ(failure_of(R"({"properties":{"p":{"type":"array"}}})"), "-32602 elicitation enum has no choices");
  // A list of numbers offers nothing a text answer could name.
  EXPECT_EQ(failure_of(R"({"properties":{"p":{"type":"integer","enum":[1,2]}}})"),
            "-32602 elicitation enum has no choices");
}

// A pooled connection serves refreshes (no user interface) and tool calls alike, so what the server
// offers must not depend on which of them opened it.
TEST(McpClientHandler, FixedAnswersAndCapabilities) {
  const McpClientHandler handler(ConnectContext{});
  EXPECT_EQ(codec::to_json(handler.initialize_params()),
            R"({"protocolVersion":"2025-11-25","capabilities":{"elicitation":{"form":{"schemaValidation":false}}},)"
            R"("clientInfo":{"name":"vantro","version":"1.0.0"}})");
  EXPECT_EQ(codec::to_json(must(handler.answer_request("ping", JsonDocument(), nullptr))), "{}");
  EXPECT_EQ(codec::to_json(must(handler.answer_request("roots/list", JsonDocument(), nullptr))), R"({"roots":[]})");
  EXPECT_EQ(handler.answer_request("sampling/createMessage", JsonDocument(), nullptr).error(),
            (ProtocolError{-32601, "sampling/createMessage"}));
  EXPECT_EQ(handler.answer_request("x/y", JsonDocument(), nullptr).error(), (ProtocolError{-32601, "x/y"}));
  EXPECT_EQ(codec::to_json(must(handler.answer_request(
                "elicitation/create", json_of(R"({"mode":"url","url":"https://x","elicitationId":"1"})"), nullptr))),
            R"({"action":"decline"})");
}

}  // namespace
}  // namespace vantro::mcp
