// Loop failures in the error envelope, and how a turn reports them.
#include <gtest/gtest.h>

#include <set>

#include "loop_fixture.hpp"
#include "vantro/agent/loop_error.hpp"
#include "vantro/codec/codec.hpp"

namespace vantro::agent {
namespace {

llm::LlmError provider(llm::LlmErrorKind kind, bool retryable, std::optional<std::uint64_t> after = {},
                       std::optional<std::uint16_t> status = {}, std::optional<std::string> request_id = {}) {
  llm::LlmError e;
  e.kind = kind;
  e.retryable = retryable;
  e.retry_after_ms = after;
  e.status = status;
  e.request_id = std::move(request_id);
  e.message = "slow down";
  return e;
}

std::string details(const transcript::ApiError& e) { return codec::write_json(e.details); }
std::string retry(const transcript::ApiError& e) { return codec::write_json(e.retry); }

TEST(LoopErrorTest, ProviderFailuresMapByKindWithRetryHintsAndOrderedDetails) {
  struct Case {
    llm::LlmError error;
    std::string code;
    transcript::ErrorCategory category;
    std::string retry;
    std::string details;
  };
  using K = llm::LlmErrorKind;
  const std::vector<Case> cases{
      {provider(K::RateLimit, true, 2000), "llm_rate_limited", transcript::ErrorCategory::Unavailable,
       R"({"kind":"after","after_ms":2000})", R"({"diagnostic":"RateLimit: slow down"})"},
      {provider(K::Server, true), "llm_server_unavailable", transcript::ErrorCategory::Unavailable,
       R"({"kind":"immediate"})", R"({"diagnostic":"Server: slow down"})"},
      {provider(K::Quota, false, 5000, 429, "req-1"), "llm_quota_exhausted", transcript::ErrorCategory::Unavailable,
       R"({"kind":"never"})", R"({"diagnostic":"Quota: slow down","request_id":"req-1","status":429})"},
      {provider(K::Auth, false), "llm_auth_failed", transcript::ErrorCategory::PermissionDenied, R"({"kind":"never"})",
       R"({"diagnostic":"Auth: slow down"})"},
      {provider(K::Network, true), "llm_network_failed", transcript::ErrorCategory::Unavailable,
       R"({"kind":"immediate"})", R"({"diagnostic":"Network: slow down"})"},
      {provider(K::BadRequest, false), "llm_request_invalid", transcript::ErrorCategory::InvalidArgument,
       R"({"kind":"never"})", R"({"diagnostic":"BadRequest: slow down"})"},
      {provider(K::ContentPolicy, false), "llm_content_blocked", transcript::ErrorCategory::PermissionDenied,
       R"({"kind":"never"})", R"({"diagnostic":"ContentPolicy: slow down"})"},
      {provider(K::Aborted, false), "llm_aborted", transcript::ErrorCategory::Unavailable, R"({"kind":"never"})",
       R"({"diagnostic":"Aborted: slow down"})"},
      {provider(K::ContextLengthExceeded, false), "llm_context_too_long", transcript::ErrorCategory::InvalidArgument,
       R"({"kind":"never"})", R"({"diagnostic":"ContextLengthExceeded: slow down"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const transcript::ApiError e = api_error_from(LoopError(c.error));
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message.key, "error." + c.code);
    EXPECT_EQ(e.category, c.category);
    EXPECT_EQ(retry(e), c.retry);
    EXPECT_EQ(details(e), c.details);
    EXPECT_EQ(e.cause_text, c.error.display());
    EXPECT_FALSE(e.incident_id);
  }
}

TEST(LoopErrorTest, OtherFailuresMapToFixedEnvelopesAndInternalOnesGetFreshIncidentIds) {
  const transcript::ApiError tool = api_error_from(LoopError(tool_api::ToolError::failed("boom")));
  EXPECT_EQ(tool.code, "tool_execution_failed");
  EXPECT_EQ(tool.message.fallback, "Tool execution failed");
  EXPECT_EQ(tool.cause_text, "boom");

  const LoopError corrupt = LoopError::context_corrupt("entry x is odd");
  EXPECT_EQ(corrupt.message(), "corrupt history: entry x is odd");
  const transcript::ApiError context = api_error_from(corrupt);
  EXPECT_EQ(context.code, "context_corrupt");
  EXPECT_EQ(context.message.key, "error.context_corrupt");
  EXPECT_EQ(context.category, transcript::ErrorCategory::Internal);
  EXPECT_EQ(context.cause_text, "entry x is odd");

  const transcript::ApiError invalid = api_error_from(LoopError::invalid_state("cannot do that"));
  EXPECT_EQ(invalid.code, "core_invalid_state");
  EXPECT_EQ(invalid.category, transcript::ErrorCategory::InvalidArgument);
  EXPECT_EQ(invalid.message.fallback, "cannot do that");
  EXPECT_FALSE(invalid.cause_text);

  std::set<std::string> ids;
  for (const LoopError& e : {LoopError(store::StoreError::corrupt("a")), LoopError(store::StoreError::corrupt("a")),
                             LoopError(objects::ObjectError(objects::ObjectError::BadId{"x"})),
                             LoopError(codec::RecordReadError("bad", 1, 2))}) {
    const transcript::ApiError internal = api_error_from(e);
    EXPECT_EQ(internal.code, "internal_unexpected");
    EXPECT_EQ(internal.message.key, "error.internalUnexpected");
    ASSERT_TRUE(internal.incident_id);
    EXPECT_EQ(internal.incident_id->size(), 36U);
    ids.insert(*internal.incident_id);
    // The cause stays private.
    EXPECT_EQ(codec::write_json(internal).find(*internal.cause_text), std::string::npos);
  }
  EXPECT_EQ(ids.size(), 4U);
  EXPECT_EQ(LoopError(codec::RecordReadError("bad", 1, 2)).message(), "bad at line 1 column 2");
  // Failures that reach the loop through the transcript layer keep their kind and their exact text.
  EXPECT_EQ(LoopError(transcript::CoreError::storage("database is locked")).message(), "database is locked");
  EXPECT_TRUE(LoopError(transcript::CoreError::storage("x")).get<LoopError::Store>());
  EXPECT_TRUE(LoopError(transcript::CoreError::context_corrupt("y")).get<LoopError::ContextCorrupt>());
}

class EmitErrorTest : public testing::LoopTest {
 protected:
  TurnContext context(bool with_store) {
    std::optional<StoreAttachment> attachment;
    if (with_store) attachment = StoreAttachment{db, objects};
    return TurnContext(session, turn, AgentRef{}, sink, attachment, 1);
  }
};

TEST_F(EmitErrorTest, AProviderFailureLeavesAWarnNoticeWithItsDiagnosticLinesThenOneErrorEvent) {
  context(true).emit_error(LoopError(provider(llm::LlmErrorKind::Quota, false, {}, 429, "req-1")));
  EXPECT_EQ(sink->types(), std::vector<std::string>{"error"});
  const auto stored = entries();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].kind, transcript::EntryKind::Event);
  EXPECT_EQ(
      *stored[0].display,
      R"({"level":"warn","code":"turn_error.llm_quota_exhausted","message":{"key":"turn_error.llm_quota_exhausted",)"
      R"("args":{"detail":"Quota: slow down\nrequest_id: req-1"},"fallback":"The model provider quota is )"
      R"(exhausted\nQuota: slow down\nrequest_id: req-1"}})");
}

TEST_F(EmitErrorTest, AbortedRequestsFailuresWithoutAStoreAndOtherKindsLeaveNoNotice) {
  context(true).emit_error(LoopError(provider(llm::LlmErrorKind::Aborted, false)));
  context(false).emit_error(LoopError(provider(llm::LlmErrorKind::Server, true)));
  context(true).emit_error(LoopError::invalid_state("x"));
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(sink->types(), (std::vector<std::string>{"error", "error", "error"}));
}

TEST_F(EmitErrorTest, ANoticeThatCannotBeStoredStillLeavesExactlyOneErrorEvent) {
  ASSERT_TRUE(db.with([](auto& conn, auto&) { return conn.execute_batch("DROP TABLE session_entry"); }));
  context(true).emit_error(LoopError(provider(llm::LlmErrorKind::Server, true)));
  EXPECT_EQ(sink->types(), std::vector<std::string>{"error"});
}

}  // namespace
}  // namespace vantro::agent
