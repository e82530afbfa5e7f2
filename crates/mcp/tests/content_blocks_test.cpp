// Call results to tool outputs: stored blocks with safe names and allowed MIME types, strict base64,
// text and resource rendering, structured content, the empty-result sentences and offloading.

#include <gtest/gtest.h>

#include "vantro/codec/parse.hpp"
#include "vantro/mcp/content_blocks.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::mcp {
namespace {

struct Render {
  vantro::testing::TempDir dir;
  tool_api::ToolContext context;
  Render() {
    context.objects =
        std::make_shared<objects::FsObjectStore>(vantro::testing::must(objects::FsObjectStore::create(dir / "o")));
  }
  tool_api::ToolOutput operator()(std::string_view tool, std::string_view result) {
    return render_call_result(tool, vantro::testing::must(codec::parse_json(result)), context);
  }
};

TEST(McpContentBlocks, NamesAndTypesOfStoredBlocks) {
  EXPECT_EQ(safe_base_name("file:///etc/../secret/report.pdf?x=1", "f"), "report.pdf");
  EXPECT_EQ(safe_base_name("..", "fallback"), "fallback");
  EXPECT_EQ(safe_base_name("a\\b\\c\x1b[1m.txt", "f"), "c.txt");
  EXPECT_EQ(allowed_mime_type("image/PNG; q=1"), "image/png");
  EXPECT_EQ(allowed_mime_type("text/html"), "application/octet-stream");
  EXPECT_EQ(allowed_mime_type("image/svg+xml"), "application/octet-stream");

  Render render;
  const auto out = render("shot", R"({"content":[{"type":"image","data":"aGk=","mimeType":"image/svg+xml"},
      {"type":"resource","resource":{"uri":"demo://x/../../data.bin","blob":"aGk="}},
      {"type":"image","data":"not base64","mimeType":"image/png"}]})");
  ASSERT_EQ(out.content.size(), 3u);
  const auto& image = std::get<tool_api::ToolContent::File>(out.content[0].value);
  EXPECT_EQ(image.name, "shot-image-1");
  EXPECT_EQ(image.mime_type, "application/octet-stream");
  EXPECT_EQ(image.bytes, 2u);
  const auto& blob = std::get<tool_api::ToolContent::File>(out.content[1].value);
  EXPECT_EQ(blob.name, "data.bin");
  EXPECT_EQ(blob.mime_type, "application/octet-stream");
  EXPECT_EQ(std::get<tool_api::ToolContent::Text>(out.content[2].value).text,
            "[image: image/png, could not be stored]");
}

TEST(McpContentBlocks, TextRendering) {
  Render render;
  EXPECT_EQ(render("t", R"({"content":[{"type":"text","text":"a\u001b[31m"},{"type":"text","text":"b"}],
      "structuredContent":{"x":1}})")
                .joined_text(),
            "a\nb\nstructured content:\n{\n  \"x\": 1\n}");
  EXPECT_EQ(render("t", R"({"content":[{"type":"resource","resource":{"uri":"u","text":"body"}},
      {"type":"resource_link","uri":"file:///a","name":"a","description":"d"}]})")
                .joined_text(),
            "<resource uri=\"u\">\nbody\n</resource>\n[resource link a → file:///a — d]");
  const auto empty = render("to\x1b[1mol", R"({"content":[{"type":"text","text":"  "}],"isError":true})");
  EXPECT_EQ(empty.outcome, tool_api::ToolOutcome::Failed);
  EXPECT_EQ(empty.joined_text(), "`tool` reported failure but returned no error details.");
  EXPECT_EQ(render("t", R"({"content":[]})").joined_text(), "`t` returned no content.");
}

// A result of the wrong shape is the server's failure, never an empty success.
TEST(McpContentBlocks, MalformedResultsAreFailures) {
  Render render;
  struct Case {
    const char* result;
    const char* text;
  } cases[] = {
      {"5", "`t` returned a malformed result: it is not an object"},
      {"[]", "`t` returned a malformed result: it is not an object"},
      {R"({"content":"x"})", "`t` returned a malformed result: its `content` is not an array"},
      {R"({"content":{"type":"text","text":"x"}})", "`t` returned a malformed result: its `content` is not an array"},
      {"{}", "`t` returned a malformed result: its `content` is not an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const auto out = render("t", c.result);
    EXPECT_EQ(out.outcome, tool_api::ToolOutcome::Failed);
    EXPECT_EQ(out.joined_text(), c.text);
  }
}

TEST(McpContentBlocks, LongTextIsOffloadedPastTheLimit) {
  Render render;
  render.context.max_result_chars = 40000;
  const std::string result = R"({"content":[{"type":"text","text":")" + std::string(40000, 'x') + R"("}]})";
  EXPECT_TRUE(render("t", result).objects.empty());
  render.context.max_result_chars = 30000;
  const auto cut = render("t", result);
  EXPECT_EQ(cut.objects.size(), 1u);
  EXPECT_LT(cut.joined_text().size(), 40000u);
}

}  // namespace
}  // namespace vantro::mcp
