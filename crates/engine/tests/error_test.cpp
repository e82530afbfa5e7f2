// The engine error's texts and its envelope at the engine boundary.
#include <gtest/gtest.h>

#include <string>

#include "vantro/codec/codec.hpp"
#include "vantro/config/config_error.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/store/error.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/log_capture.hpp"

namespace vantro::engine {
namespace {

TEST(EngineError, Texts) {
  struct Case {
    EngineError error;
    std::string text;
  };
  const Case cases[] = {
      {EngineError::model_unavailable("main", {}), "角色 main 没有可用模型（试过：）"},
      {EngineError::model_unavailable("main", {"a:x"}), "角色 main 没有可用模型（试过：a:x）"},
      {EngineError::model_unavailable("main", {"a:x", "b:y", "c:z"}), "角色 main 没有可用模型（试过：a:x, b:y, c:z）"},
      {EngineError::credential_missing("openai:gpt", "env:OPENAI_API_KEY"),
       "openai:gpt 的凭据 env:OPENAI_API_KEY 取不到"},
      {EngineError::session_busy("s1"), "会话 s1 已有正在运行的 turn"},
      {EngineError::invalid_argument(""), ""},
      {EngineError::state_conflict("changed"), "changed"},
      {EngineError::not_found(""), "找不到 "},
      {EngineError::config(config::ConfigError::invalid("bad")), "配置无效：bad"},
      {EngineError::store(store::StoreError::corrupt("row 3")), store::StoreError::corrupt("row 3").message()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(EngineError, EnvelopesOfFailuresTheUserCanActOn) {
  struct Case {
    EngineError error;
    std::string json;
  };
  const auto session = common::SessionId::generate();
  const Case cases[] = {
      {EngineError::config(config::ConfigError::invalid("limits.max_rounds must be > 0")),
       R"({"code":"config_invalid","category":"invalid_argument","message":{"key":"error.config_invalid","args":{},)"
       R"("fallback":"limits.max_rounds must be > 0"},"retry":{"kind":"never"},"details":{}})"},
      {EngineError::store(store::StoreError::no_such_session(session)),
       R"({"code":"session_not_found","category":"not_found","message":{"key":"error.resourceNotFound",)"
       R"("args":{"id":")" +
           session.to_string() +
           R"(","kind":"session"},"fallback":"The requested resource was not found"},)"
           R"("retry":{"kind":"never"},"details":{"id":")" +
           session.to_string() + R"(","kind":"session"}})"},
      {EngineError::store(store::StoreError::not_found("OAuth flow", "f-1")),
       R"({"code":"OAuth_flow_not_found","category":"not_found","message":{"key":"error.resourceNotFound",)"
       R"("args":{"id":"f-1","kind":"OAuth flow"},"fallback":"The requested resource was not found"},)"
       R"("retry":{"kind":"never"},"details":{"id":"f-1","kind":"OAuth flow"}})"},
      {EngineError::model_unavailable("main", {}),
       R"({"code":"model_unavailable","category":"unavailable","message":{"key":"error.model_unavailable","args":{},)"
       R"("fallback":"角色 main 没有可用模型（试过：）"},"retry":{"kind":"never"},"details":{"role":"main","tried":[]}})"},
      {EngineError::credential_missing("m", "keyring:m"),
       R"({"code":"credential_missing","category":"unavailable","message":{"key":"error.credential_missing",)"
       R"("args":{},"fallback":"m 的凭据 keyring:m 取不到"},"retry":{"kind":"never"},)"
       R"("details":{"credential_ref":"keyring:m","model":"m"}})"},
      {EngineError::session_busy("s1"),
       R"({"code":"session_busy","category":"conflict","message":{"key":"error.session_busy","args":{},)"
       R"("fallback":"会话 s1 已有正在运行的 turn"},"retry":{"kind":"never"},"details":{"session_id":"s1"}})"},
      {EngineError::invalid_argument("bad"),
       R"({"code":"engine_invalid_argument","category":"invalid_argument","message":)"
       R"({"key":"error.engine_invalid_argument","args":{},"fallback":"bad"},"retry":{"kind":"never"},"details":{}})"},
      {EngineError::state_conflict("moved"),
       R"({"code":"engine_state_conflict","category":"conflict","message":)"
       R"({"key":"error.engine_state_conflict","args":{},"fallback":"moved"},"retry":{"kind":"never"},"details":{}})"},
      {EngineError::not_found("x"),
       R"({"code":"resource_not_found","category":"not_found","message":{"key":"error.resourceNotFound",)"
       R"("args":{"id":"x","kind":"resource"},"fallback":"The requested resource was not found"},)"
       R"("retry":{"kind":"never"},"details":{"id":"x","kind":"resource"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    transcript::ApiError e = api_error_from(c.error);
    EXPECT_EQ(codec::write_json(e), c.json);
    EXPECT_FALSE(e.incident_id.has_value());
  }
}

TEST(EngineError, InternalFailuresGetFreshIncidentsAndALogLineWithTheCause) {
  testing::LogCapture log;
  // A configuration parse error is not "config_invalid".
  transcript::ApiError first =
      api_error_from(EngineError::config(config::ConfigError::parse("/c/config.yaml", "bad yaml")));
  transcript::ApiError second = api_error_from(EngineError::store(store::StoreError::corrupt("secret-free cause")));
  for (const auto* e : {&first, &second}) {
    EXPECT_EQ(e->code, "internal_unexpected");
    EXPECT_EQ(e->category, transcript::ErrorCategory::Internal);
    EXPECT_EQ(e->message.key, "error.internalUnexpected");
    ASSERT_TRUE(e->incident_id.has_value());
    EXPECT_EQ(e->incident_id->size(), 36u);
  }
  EXPECT_LT(*first.incident_id, *second.incident_id);
  EXPECT_EQ(codec::write_json(second).find("secret-free cause"), std::string::npos);
  auto lines = log.containing(*second.incident_id);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("engine API failure"), std::string::npos);
  EXPECT_NE(lines[0].find("secret-free cause"), std::string::npos);
}

TEST(EngineError, AnEnvelopeFoldedBackKeepsItsCategoryCodeAndRetryHint) {
  transcript::ApiError unavailable = transcript::ApiError::unavailable("provider_down", "try later");
  unavailable.retry = transcript::retry_policy::After{1500};
  const transcript::ApiError cases[] = {transcript::ApiError::not_found("memory", "m1"), unavailable,
                                        transcript::ApiError::conflict("c", "x")};
  for (const auto& original : cases) {
    EngineError folded = engine_error_from(original);
    EXPECT_EQ(folded.message(), original.message.fallback);
    transcript::ApiError back = api_error_from(std::move(folded));
    EXPECT_EQ(codec::write_json(back), codec::write_json(original));
  }
}

TEST(EngineError, ProviderIdIsTrimmedAndLowerCased) {
  auto id = validate_provider_id("  OpenAI\t");
  VANTRO_ASSERT_OK(id);
  EXPECT_EQ(*id, "openai");
  auto unicode = validate_provider_id("\u3000Ünï\u3000");
  VANTRO_ASSERT_OK(unicode);
  EXPECT_EQ(*unicode, "Ünï");
  auto blank = validate_provider_id(" \u00a0 ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "provider id 不能为空");
}

}  // namespace
}  // namespace vantro::engine
