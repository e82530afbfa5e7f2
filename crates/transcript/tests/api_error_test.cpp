#include <gtest/gtest.h>

#include <cerrno>

#include "vantro/codec/codec.hpp"
#include "vantro/transcript/api_error.hpp"
#include "vantro/objects/object_error.hpp"

namespace vantro::transcript {
namespace {

TEST(LocalizedMessage, ArgumentsAreReplacedAndWrittenSorted) {
  auto m = LocalizedMessage::make("notice.k", "Fallback").with_arg("b", "1").with_arg("a", "x").with_arg("b", "2");
  EXPECT_EQ(codec::write_json(m), R"({"key":"notice.k","args":{"a":"x","b":"2"},"fallback":"Fallback"})");
  EXPECT_EQ(codec::write_json(LocalizedMessage::make("k", "f")), R"({"key":"k","args":{},"fallback":"f"})");
}

TEST(ApiError, InvalidArgumentAndDetails) {
  auto e = ApiError::invalid_argument("core_invalid_state", "Bad state")
               .with_detail_number("count", 0)
               .with_detail_string("name", "a")
               .with_detail_string("name", "b");
  EXPECT_EQ(e.code, "core_invalid_state");
  EXPECT_EQ(e.category, ErrorCategory::InvalidArgument);
  EXPECT_EQ(e.message, LocalizedMessage::make("error.core_invalid_state", "Bad state"));
  EXPECT_EQ(e.retry, RetryPolicy(retry_policy::Never{}));
  EXPECT_FALSE(e.incident_id.has_value());
  EXPECT_FALSE(e.cause_text.has_value());
  EXPECT_EQ(codec::write_json(e.details), R"({"count":0,"name":"b"})");
}

TEST(ApiError, InternalGetsFreshOrderedIncidentAndCause) {
  auto first = ApiError::internal(codec::RecordReadError("expected value"));
  auto second = ApiError::internal(codec::RecordReadError("expected value", 3, 7));
  EXPECT_EQ(first.code, "internal_unexpected");
  EXPECT_EQ(first.category, ErrorCategory::Internal);
  EXPECT_EQ(first.message, LocalizedMessage::make("error.internalUnexpected", "An unexpected internal error occurred"));
  EXPECT_EQ(first.cause_text, "expected value");
  EXPECT_EQ(second.cause_text, "expected value at line 3 column 7");
  ASSERT_TRUE(first.incident_id && second.incident_id);
  EXPECT_EQ(first.incident_id->size(), 36u);
  EXPECT_EQ((*first.incident_id)[14], '7');
  EXPECT_LT(*first.incident_id, *second.incident_id);

  auto from_store = ApiError::internal(objects::ObjectError::io(EIO));
  EXPECT_EQ(from_store.cause_text, objects::ObjectError::io(EIO).message());
}

TEST(ApiError, JsonFormKeepsKeyOrderAndNeverWritesTheCause) {
  auto coded = ApiError::invalid_argument("bad", "Bad").with_detail_string("kind", "s").with_detail_string("id", "1");
  EXPECT_EQ(codec::write_json(coded),
            R"({"code":"bad","category":"invalid_argument","message":{"key":"error.bad","args":{},"fallback":"Bad"},)"
            R"("retry":{"kind":"never"},"details":{"id":"1","kind":"s"}})");

  auto internal = ApiError::internal(std::string("secret cause"));
  internal.retry = retry_policy::After{1500};
  const std::string text = codec::write_json(internal);
  EXPECT_EQ(text.find("secret cause"), std::string::npos);
  EXPECT_NE(text.find(R"("retry":{"kind":"after","after_ms":1500},"details":{},"incident_id":")"), std::string::npos)
      << text;

  auto back = codec::read_json<ApiError>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->incident_id, internal.incident_id);
  EXPECT_EQ(back->retry, internal.retry);
  EXPECT_FALSE(back->cause_text.has_value());
  EXPECT_EQ(codec::write_json(*back), text);
}

}  // namespace
}  // namespace vantro::transcript
