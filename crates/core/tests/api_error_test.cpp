#include <gtest/gtest.h>

#include <cerrno>

#include "vantro/codec/codec.hpp"
#include "vantro/core/api_error.hpp"
#include "vantro/objects/object_error.hpp"

namespace vantro::core {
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
  EXPECT_EQ(e.retry.kind, RetryPolicy::Kind::Never);
  EXPECT_FALSE(e.incident_id.has_value());
  EXPECT_FALSE(e.cause.has_value());
  EXPECT_EQ(codec::write_json(e.details), R"({"count":0,"name":"b"})");
}

TEST(ApiError, InternalGetsFreshOrderedIncidentAndCause) {
  auto first = ApiError::internal(codec::RecordReadError("expected value"));
  auto second = ApiError::internal(codec::RecordReadError("expected value", 3, 7));
  EXPECT_EQ(first.code, "internal_unexpected");
  EXPECT_EQ(first.category, ErrorCategory::Internal);
  EXPECT_EQ(first.message, LocalizedMessage::make("error.internalUnexpected", "An unexpected internal error occurred"));
  EXPECT_EQ(first.cause, "expected value");
  EXPECT_EQ(second.cause, "expected value at line 3 column 7");
  ASSERT_TRUE(first.incident_id && second.incident_id);
  EXPECT_EQ(first.incident_id->size(), 36u);
  EXPECT_EQ((*first.incident_id)[14], '7');
  EXPECT_LT(*first.incident_id, *second.incident_id);

  auto from_store = ApiError::internal(objects::ObjectError::io(EIO));
  EXPECT_EQ(from_store.cause, objects::ObjectError::io(EIO).message());
}

}  // namespace
}  // namespace vantro::core
