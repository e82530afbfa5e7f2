#include <gtest/gtest.h>

#include <algorithm>

#include "log_capture.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/llm/diagnostics.hpp"

namespace vantro::llm {
namespace {

Json parse(std::string_view text) { return codec::parse_json(text).value(); }

ChatRequest sample() {
  ChatRequest r;
  r.model = "m";
  r.meta = RequestMeta{"s", "t", "r", common::Purpose::agent_named("scout")};
  r.system = {SystemPart{"0123456789", true}, SystemPart{"abcde", false}};
  r.params["temperature"] = parse("0.5");
  r.params["api_key"] = parse(R"("sk-live")");
  r.tools = {ProviderTool{"read", "Reads", parse(R"({"type":"object"})")}};
  r.cache = CacheHint{true, true, CacheMessages::LatestUser, std::nullopt, std::string("s")};
  r.thinking = ThinkingIntent{ThinkingMode::On, config::Effort::Xhigh, 1024};
  return r;
}

TEST(RequestSummary, KeysInOrderCountsAndNoSecrets) {
  ChatRequest r = sample();
  EXPECT_EQ(
      request_summary(r),
      R"({"model":"m","meta":{"session_id":"s","turn_id":"t","round_id":"r","purpose":{"agent":"scout"}},)"
      R"("thinking":{"mode":"on","effort":"xhigh","budget_tokens":1024},"params":{"api_key":"<redacted>","temperature":0.5},)"
      R"("response_format":null,"cache":{"tools":true,"system":true,"messages":"latest_user","prompt_key":"s"},)"
      R"("tools":[{"name":"read","description":"Reads","parameters":{"type":"object"}}],)"
      R"("content":{"system_parts":2,"system_chars":15,"messages":0,"text_chars":0,"images":0,)"
      R"("image_base64_chars":0,"tool_results":0,"tool_result_files":0,"tool_result_bytes":0}})");
  r.meta.purpose = common::Purpose{common::Purpose::Kind::ApprovalDeep, {}};
  EXPECT_NE(request_summary(r).find(R"("purpose":"approval_deep"})"), std::string::npos);
  r.response_format = JsonSchemaFormat{"out", parse("{}"), false};
  EXPECT_NE(request_summary(r).find(R"("response_format":{"type":"json_schema","name":"out","schema":{}},)"),
            std::string::npos);
  r.response_format = JsonFormat{};
  EXPECT_NE(request_summary(r).find(R"("response_format":{"type":"json"},)"), std::string::npos);
}

// Secrets are taken out of the tree, so the summary stays JSON; schemas with secret-sounding
// property names are logged as they are.
TEST(RequestSummary, RedactsInsideTheTreeAndKeepsSchemasWhole) {
  ChatRequest r = sample();
  r.params["extra_headers"] = parse(R"({"Authorization":"Bearer sk-1","X-Api-Key":"sk-2","X-Trace":"t, a=b"})");
  r.params["options"] = parse(R"([{"password":{"nested":"p"},"max_tokens":5,"note":"token: kept"}])");
  const char* schema = R"({"type":"object","properties":{"token":{"type":"string"},"password":{"type":"string"}}})";
  r.tools[0].parameters = parse(schema);
  r.response_format = JsonSchemaFormat{"out", parse(schema), false};
  const std::string summary = request_summary(r);
  auto doc = codec::parse_json(summary);
  ASSERT_TRUE(doc) << doc.error().message() << "\n" << summary;
  const Json& params = *doc->find("params");
  EXPECT_EQ(codec::to_json(params),
            R"({"api_key":"<redacted>","extra_headers":{"Authorization":"<redacted>","X-Api-Key":"<redacted>",)"
            R"("X-Trace":"t, a=b"},"options":[{"password":"<redacted>","max_tokens":5,"note":"token: kept"}],)"
            R"("temperature":0.5})");
  EXPECT_TRUE(doc->find("tools")->as_array()[0].find("parameters") != nullptr);
  EXPECT_EQ(codec::to_json(*doc->find("tools")->as_array()[0].find("parameters")), schema);
  EXPECT_EQ(codec::to_json(*doc->find("response_format")->find("schema")), schema);
  for (const char* secret : {"sk-1", "sk-2", "sk-live", "\"p\""})
    EXPECT_EQ(summary.find(secret), std::string::npos) << secret;
}

std::string content_of(const std::string& summary) { return summary.substr(summary.find(R"("content":)")); }

TEST(RequestSummary, MessagesAreCountedNotCopied) {
  ChatRequest r = sample();
  const transcript::ToolCall call{"c1", "read", R"({"path":"/etc/passwd"})", std::nullopt};
  r.messages = {
      ChatMessage{Speaker::User,
                  {transcript::TextPart{"1234567"},
                   transcript::ImagePart{"image/png", transcript::image_source::Base64{std::string(400, 'A')}}},
                  std::nullopt},
      ChatMessage{
          Speaker::Model, {transcript::ReasoningPart{"hmm"}, transcript::ToolCallPart{{call}}}, Source{"p", "m"}},
  };
  EXPECT_EQ(content_of(request_summary(r)),
            R"("content":{"system_parts":2,"system_chars":15,"messages":2,"text_chars":10,"images":1,)"
            R"("image_base64_chars":400,"tool_results":0,"tool_result_files":0,"tool_result_bytes":0}})");

  // A tool result counts its text and files; an image read from disk adds no base64 length.
  r.messages.push_back(
      ChatMessage{Speaker::User,
                  {transcript::ToolResultPart{"c1",
                                              "read",
                                              "root:x:0:0",
                                              {transcript::ToolResultFile{"a.png", "image/png", "sha256:aa", 1000},
                                               transcript::ToolResultFile{"b.txt", "text/plain", "sha256:bb", 24}}},
                   transcript::ImagePart{"image/png", transcript::image_source::Path{"/tmp/shot.png"}}},
                  std::nullopt});
  const std::string summary = request_summary(r);
  EXPECT_EQ(content_of(summary),
            R"("content":{"system_parts":2,"system_chars":15,"messages":3,"text_chars":20,"images":2,)"
            R"("image_base64_chars":400,"tool_results":1,"tool_result_files":2,"tool_result_bytes":1024}})");
  for (const char* content : {"1234567", "AAAA", "hmm", "passwd", "root:x", "shot.png", "a.png"}) {
    EXPECT_EQ(summary.find(content), std::string::npos) << content;
  }
}

TEST(LogRequestFailure, LongSummaryIsCutOnACharacterBoundary) {
  testing::LogCapture log;
  ChatRequest r = sample();
  r.tools[0].description = std::string(200000, 'x') + "é";
  log_request_failure("stream", r, LlmError::server("boom"));
  const auto lines = log.containing("LLM 请求失败（stream）：Server: boom");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_EQ(line.find("status="), std::string::npos);
  EXPECT_NE(line.find("purpose=agent:scout kind=Server retryable=false request_id=None"), std::string::npos);
  // The field is written quoted and escaped; the summary inside was cut before the marker.
  EXPECT_TRUE(line.ends_with("…[truncated]\"")) << line.substr(line.size() - 40);
  EXPECT_LT(std::count(line.begin(), line.end(), 'x'), 131072);
}

}  // namespace
}  // namespace vantro::llm
