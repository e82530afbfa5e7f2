#include <gtest/gtest.h>

#include <thread>

#include "fake_tool.hpp"
#include "vantro/codec/json_schema.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/tool_api/registry/tool_registry.hpp"

namespace vantro::tool_api {
namespace {

using fakes::fake;
using vantro::testing::must;

std::vector<std::string> names_of(const std::vector<ToolDefinition>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name);
  return out;
}

ToolSet sample_set() {
  ToolSet set;
  set.insert(fake({.name = "read_file"}));
  set.insert(fake({.name = "shell", .effect = ToolEffect::SideEffect}));
  set.insert(fake({.name = "calculator",
                   .deferred = true,
                   .description = "Evaluate maths.\nSecond line is not listed.",
                   .guidance = DeferredGuidance{"when", "Pass an operation.", {R"({"operation":"eval"})"}, {}}}));
  set.insert(fake({.name = "widget", .deferred = true, .description = "  Draw a card.\r\nMore."}));
  set.insert(fake({.name = "memory_update", .effect = ToolEffect::Write, .primary_only = true}));
  set.insert(fake({.name = "media_info", .deferred = true, .available = false}));
  return set;
}

TEST(ToolRegistry, WithoutDeferredToolsThereIsNoLoadTool) {
  ToolSet set;
  set.insert(fake({.name = "read_file"}));
  ToolRegistry registry = ToolRegistry::create(set, std::nullopt, true);
  EXPECT_EQ(registry.load_tool(), nullptr);
  EXPECT_EQ(registry.get("load_tool"), nullptr);
  EXPECT_EQ(names_of(registry.definitions()), std::vector<std::string>{"read_file"});
  EXPECT_EQ(registry.deferred_listing(), std::nullopt);
}

TEST(ToolRegistry, DeferredToolsStayHiddenUntilLoaded) {
  ToolRegistry registry = ToolRegistry::create(sample_set(), std::nullopt, true);
  // Name order; the unavailable tool is left out altogether.
  EXPECT_EQ(names_of(registry.definitions()),
            (std::vector<std::string>{"memory_update", "read_file", "shell", "load_tool"}));
  EXPECT_EQ(registry.get("calculator"), nullptr);
  EXPECT_EQ(registry.get("media_info"), nullptr);
  EXPECT_NE(registry.get("load_tool"), nullptr);
  EXPECT_EQ(registry.deferred_listing(),
            "Deferred tools (load their full definitions with `load_tool` only when needed in this turn):\n"
            "- `calculator`: Evaluate maths.\n"
            "- `widget`: Draw a card.");
  EXPECT_EQ(registry.deferred().at("calculator").guidance_block,
            "- `calculator`: Pass an operation.\n  - canonical: `{\"operation\":\"eval\"}`");
  EXPECT_EQ(registry.deferred().at("widget").guidance_block, std::nullopt);

  // Only deferred names of this registry are taken.
  const std::vector<std::string> marked{"calculator", "shell", "nonexistent", "media_info"};
  registry.mark_loaded(marked);
  EXPECT_NE(registry.get("calculator"), nullptr);
  EXPECT_EQ(names_of(registry.definitions()),
            (std::vector<std::string>{"calculator", "memory_update", "read_file", "shell", "load_tool"}));
  EXPECT_EQ(registry.offered_names(), names_of(registry.definitions()));
  EXPECT_EQ(registry.deferred_listing(),
            "Deferred tools (load their full definitions with `load_tool` only when needed in this turn):\n"
            "- `widget`: Draw a card.");

  const std::vector<std::string> rest{"widget"};
  registry.mark_loaded(rest);
  EXPECT_EQ(registry.deferred_listing(), std::nullopt);
  EXPECT_EQ(registry.offered_names().back(), "load_tool");
}

TEST(ToolRegistry, TheOfferedListIsSharedUntilALoadChangesIt) {
  ToolRegistry registry = ToolRegistry::create(sample_set(), std::nullopt, true);
  const auto first = registry.offered_definitions();
  EXPECT_EQ(registry.offered_definitions(), first);
  // A copy of the registry shares its loaded names, and so its list.
  const ToolRegistry copy = registry;
  EXPECT_EQ(copy.offered_definitions(), first);

  const std::vector<std::string> outside{"shell", "nonexistent"};
  registry.mark_loaded(outside);
  EXPECT_EQ(registry.offered_definitions(), first);

  const std::vector<std::string> loaded{"widget"};
  registry.mark_loaded(loaded);
  const auto second = copy.offered_definitions();
  EXPECT_NE(second, first);
  EXPECT_EQ(names_of(*second),
            (std::vector<std::string>{"memory_update", "read_file", "shell", "widget", "load_tool"}));
  EXPECT_EQ(names_of(*first), (std::vector<std::string>{"memory_update", "read_file", "shell", "load_tool"}));
  EXPECT_EQ(registry.offered_definitions(), second);
}

// A tool that counts how often its definition is built.
class CountingTool final : public Tool {
 public:
  CountingTool(std::string name, codec::JsonDocument schema) : name_(std::move(name)), schema_(std::move(schema)) {}
  ToolIdentity identity() const override { return {name_, kBuiltinSource, ToolEffect::ReadOnly}; }
  ToolDefinition definition() const override {
    ++built;
    return {name_, "counts", schema_};
  }
  ToolResult execute(const ToolContext&, std::string_view) const override { return ToolOutput::text(name_); }
  mutable int built = 0;

 private:
  std::string name_;
  codec::JsonDocument schema_;
};

TEST(ToolRegistry, DefinitionsAndArgumentSchemasAreBuiltOncePerRegistry) {
  auto required = codec::JsonDocument::array();
  required.push_back("x");
  auto checked = std::make_shared<CountingTool>(
      "checked", codec::JsonDocument::object({{"type", "object"}, {"required", std::move(required)}}));
  auto open = std::make_shared<CountingTool>("open", codec::JsonDocument{});
  ToolSet set;
  set.insert(checked);
  set.insert(open);
  const ToolRegistry registry = ToolRegistry::create(set, std::nullopt, true);
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(names_of(registry.definitions()), (std::vector<std::string>{"checked", "open"}));
  const auto schema = registry.args_schema(*checked);
  ASSERT_NE(schema, nullptr);
  const codec::JsonSchema compiled = must(*schema);
  EXPECT_EQ(registry.args_schema(*checked), schema);
  EXPECT_NE(compiled.first_violation(must(codec::parse_json("{}"))), std::nullopt);
  EXPECT_EQ(compiled.first_violation(must(codec::parse_json(R"({"x":1})"))), std::nullopt);
  EXPECT_EQ(registry.args_schema(*open), nullptr);
  EXPECT_EQ(checked->built, 1);
  EXPECT_EQ(open->built, 1);

  // A tool of no registry is compiled afresh each time.
  CountingTool stranger("stranger", codec::JsonDocument::object({{"type", "object"}}));
  EXPECT_NE(ToolRegistry{}.args_schema(stranger), nullptr);
  EXPECT_NE(registry.args_schema(stranger), registry.args_schema(stranger));
}

// A tool whose availability the test switches, counting how often it is asked.
class SwitchedTool final : public Tool {
 public:
  SwitchedTool(std::string name, bool available) : open(available), name_(std::move(name)) {}
  ToolIdentity identity() const override { return {name_, kBuiltinSource, ToolEffect::ReadOnly}; }
  bool is_available() const override {
    ++asked;
    return open;
  }
  ToolDefinition definition() const override { return {name_, "switched", codec::JsonDocument{}}; }
  ToolResult execute(const ToolContext&, std::string_view) const override { return ToolOutput::text(name_); }
  mutable int asked = 0;
  bool open;

 private:
  std::string name_;
};

TEST(ToolRegistry, KeptAvailabilityIsAskedOnceAndHoldsUntilTheToolIsReplaced) {
  auto media = std::make_shared<SwitchedTool>("media_info", true);
  ToolSet set;
  set.insert(media);
  set.insert(fake({.name = "read_file"}));
  set.keep_availability();
  media->open = false;
  EXPECT_TRUE(set.available("media_info"));
  const std::vector<std::string> allowed{"media_info"};
  EXPECT_EQ(names_of(ToolRegistry::create(set, std::nullopt, true).definitions()),
            (std::vector<std::string>{"media_info", "read_file"}));
  EXPECT_EQ(names_of(ToolRegistry::create(set, allowed, true).definitions()), std::vector<std::string>{"media_info"});
  EXPECT_EQ(media->asked, 1);

  // A replacement has no kept answer: it is asked each time.
  auto replaced = std::make_shared<SwitchedTool>("media_info", false);
  set.insert(replaced);
  EXPECT_FALSE(set.available("media_info"));
  EXPECT_EQ(names_of(ToolRegistry::create(set, std::nullopt, true).definitions()),
            std::vector<std::string>{"read_file"});
  EXPECT_EQ(replaced->asked, 2);
  EXPECT_FALSE(set.available("missing"));
}

codec::JsonDocument requiring(std::string_view member) {
  auto required = codec::JsonDocument::array();
  required.push_back(std::string(member));
  return codec::JsonDocument::object({{"type", "object"}, {"required", std::move(required)}});
}

// A tool replaced in the set (a refreshed MCP tool, a plugin tool swapped) is a new tool: a registry
// made from the new set offers and checks its schema, never the one kept for the old tool, which the
// registry made before it still holds.
TEST(ToolRegistry, AToolReplacedInTheSetIsCheckedByItsNewSchemaInTheNextRegistry) {
  ToolSet set;
  auto before = std::make_shared<CountingTool>("mcp__s__t", requiring("old"));
  set.insert(before);
  const ToolRegistry first = ToolRegistry::create(set, std::nullopt, true);
  const auto old_schema = must(*first.args_schema(*before));
  ASSERT_TRUE(set.remove("mcp__s__t"));
  auto after = std::make_shared<CountingTool>("mcp__s__t", requiring("new"));
  set.insert(after);
  before.reset();  // the old registry keeps its own tool alive
  const ToolRegistry next = ToolRegistry::create(set, std::nullopt, true);
  EXPECT_EQ(next.definitions().front().input_schema, requiring("new"));
  const auto args = must(codec::parse_json(R"({"old":1})"));
  EXPECT_NE(must(*next.args_schema(*after)).first_violation(args), std::nullopt);
  EXPECT_EQ(old_schema.first_violation(args), std::nullopt);
  EXPECT_EQ(first.definitions().front().input_schema, requiring("old"));
}

// A schema that does not compile is kept as its reason; none makes the work unbounded or crashes.
TEST(ToolRegistry, SchemasThatDoNotCompileKeepTheirReason) {
  std::string deep;
  // As deep as a tool's schema read from JSON can be.
  for (int i = 0; i < 62; ++i) deep += R"({"type":"object","properties":{"a":)";
  deep += "{}" + std::string(62 * 2, '}');
  const std::vector<std::pair<std::string, bool>> cases{
      {R"({"type":"object","properties":{"p":{"pattern":"(("}}})", false},
      {R"({"anyOf":[{"$ref":"#"}]})", false},
      {deep, true},
  };
  for (const auto& [text, compiles] : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    ToolSet set;
    auto tool = std::make_shared<CountingTool>("t", must(codec::parse_json(text)));
    set.insert(tool);
    const ToolRegistry registry = ToolRegistry::create(set, std::nullopt, true);
    const auto schema = registry.args_schema(*tool);
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->has_value(), compiles);
    if (!compiles) {
      EXPECT_FALSE(schema->error().empty());
    }
    EXPECT_EQ(registry.args_schema(*tool), schema);
  }
}

// Registries of one set made, asked and dropped on several threads at once: each compiles a tool's
// schema once, and every thread asking one registry gets that one copy.
TEST(ToolRegistry, RegistriesMadeAskedAndDroppedOnManyThreadsAgree) {
  ToolSet set;
  auto tool = std::make_shared<CountingTool>("t", requiring("x"));
  set.insert(tool);
  const ToolRegistry shared = ToolRegistry::create(set, std::nullopt, true);
  std::vector<std::shared_ptr<const ArgsSchema>> seen(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 50; ++round) {
          const ToolRegistry own = ToolRegistry::create(set, std::nullopt, true);
          EXPECT_NE(must(*own.args_schema(*tool)).first_violation(must(codec::parse_json("{}"))), std::nullopt);
        }
        seen[i] = shared.args_schema(*tool);
      });
    }
  }
  for (const auto& schema : seen) EXPECT_EQ(schema, seen.front());
  ASSERT_NE(seen.front(), nullptr);
}

TEST(ToolRegistry, AllowListKeepsItsOrderOnceAndReportsMissingNames) {
  const std::vector<std::string> allow{"shell", "ghost", "read_file", "shell", "memory_update", "ghost"};
  ToolRegistry sub_agent = ToolRegistry::create(sample_set(), allow, false);
  EXPECT_EQ(names_of(sub_agent.definitions()), (std::vector<std::string>{"shell", "read_file"}));
  EXPECT_EQ(sub_agent.missing(), std::vector<std::string>{"ghost"});
  EXPECT_EQ(sub_agent.get("memory_update"), nullptr);

  ToolRegistry primary = ToolRegistry::create(sample_set(), allow, true);
  EXPECT_EQ(names_of(primary.definitions()), (std::vector<std::string>{"shell", "read_file", "memory_update"}));
}

TEST(DescriptionSummary, FirstLineCutAtTwoHundredCharacters) {
  std::string with_stop = std::string(119, 'a') + ". " + std::string(129, 'b');  // 250 characters
  std::string without_stop(250, 'c');
  std::string wide;
  for (int i = 0; i < 201; ++i) wide += "\u00e9";
  const std::pair<std::string, std::string> cases[] = {
      {"  Short one.  \nSecond", "Short one."},         {with_stop, std::string(119, 'a') + "."},
      {without_stop, std::string(200, 'c') + "\u2026"}, {wide, wide.substr(0, 400) + "\u2026"},
      {std::string(200, 'd'), std::string(200, 'd')},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(description_summary(given), expected);
}

TEST(MentionsExternalTools, McpNamesAndToolsThatChangeThings) {
  ToolSet set = sample_set();
  const std::vector<std::string> read_only{"read_file", "unknown"};
  const std::vector<std::string> shell{"read_file", "shell"};
  const std::vector<std::string> mcp{"mcp__server__tool"};
  EXPECT_FALSE(mentions_external_tools(set, read_only));
  EXPECT_TRUE(mentions_external_tools(set, shell));
  EXPECT_TRUE(mentions_external_tools(set, mcp));
}

TEST(ToolSet, InsertReplacesByName) {
  ToolSet set;
  auto first = fake({.name = "web_search"});
  auto second = fake({.name = "web_search"});
  set.insert(first);
  set.insert(second);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.find("web_search"), second);
}

}  // namespace
}  // namespace vantro::tool_api
