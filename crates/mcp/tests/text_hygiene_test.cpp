// Cleaning server text, the stderr tail, header maps and endpoint labels.

#include "vantro/mcp/text_hygiene.hpp"

#include <gtest/gtest.h>

#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"

namespace vantro::mcp {
namespace {

TEST(McpTextHygiene, SanitizerTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"\x1b[31mred\x1b[0m", "red"},
      {"a\x1b]0;title\x07"
       "b",
       "ab"},
      {"a\x1b]8;;http://x\x1b\\link", "alink"},
      {"a\r\nb\rc", "a\nb\nc"},
      {"tab\tline\n", "tab\tline\n"},
      {"zero\u200bwidth\u202eover\ufeffbom", "zerowidthoverbom"},
      {"tag\U000E0041s", "tags"},
      {"café 中文 😀", "café 中文 😀"},
      {"c1 \xc2\x9b"
       "2Jcsi",
       "c1 csi"},
      {"ends inside \x1b[12", "ends inside "},
      {"bell\x07 del\x7f", "bell del"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_server_text(c.in), c.out);
    EXPECT_EQ(needs_sanitizing(c.in), c.in != c.out);
  }
  EXPECT_TRUE(needs_sanitizing("a\r"));
}

TEST(McpTextHygiene, JsonStringsAreCleanedButKeysStay) {
  auto doc = codec::parse_json(R"({"k\u001b[1m": ["\u001b[1mx", {"d": "y\u200b"}], "n": 1})");
  ASSERT_TRUE(doc.has_value());
  sanitize_json_strings(*doc);
  EXPECT_EQ(codec::to_json(*doc), "{\"k\\u001b[1m\":[\"x\",{\"d\":\"y\"}],\"n\":1}");
}

TEST(McpTextHygiene, StderrTailKeepsTheLastTwelveCutLines) {
  auto tail = std::make_shared<StderrTail>();
  EXPECT_EQ(stderr_tail(tail), "");
  tail->push("  ");
  EXPECT_EQ(stderr_tail(tail), "");
  for (int i = 1; i <= 13; ++i) tail->push("line " + std::to_string(i));
  tail->push(std::string(1000, 'x'));
  const std::string text = stderr_tail(tail);
  EXPECT_TRUE(text.starts_with("\nserver stderr:\nline 3\n")) << text;
  EXPECT_TRUE(text.ends_with("\n" + std::string(400, 'x'))) << text;
}

TEST(McpTextHygiene, HeaderMap) {
  const auto ok = build_header_map("s", {{"X-A", "1\t2"}, {"x-a", "3"}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (HeaderMap{{"x-a", "3"}}));
  const auto bad_name = build_header_map("s", {{"X A", "1"}});
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(bad_name.error().message(), "MCP server `s` is unavailable: `X A` is not a valid HTTP header name");
  const auto bad_value = build_header_map("s", {{"X", "a\nb"}});
  ASSERT_FALSE(bad_value.has_value());
  EXPECT_EQ(bad_value.error().message(),
            "MCP server `s` is unavailable: the value of header `X` is not valid in an HTTP header");
}

TEST(McpTextHygiene, EndpointLabelAndRedaction) {
  EXPECT_EQ(endpoint_label("https://u:p@h.example:8443/p/q?key=s#f"), "https://h.example:8443");
  EXPECT_EQ(endpoint_label("h.example/mcp"), "configured HTTP endpoint");
  EXPECT_EQ(endpoint_label("https:///mcp"), "configured HTTP endpoint");
  EXPECT_EQ(redact_url("https://u:p@h.example:8443/p/q?key=s#f"), "https://h.example:8443/p/q");
}

}  // namespace
}  // namespace vantro::mcp
