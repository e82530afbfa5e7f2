#include "vantro/store/error.hpp"

#include <gtest/gtest.h>

#include "vantro/store/delivery.hpp"

using vantro::store::Delivery;
using vantro::store::parse_delivery;
using vantro::store::StoreError;

TEST(StoreError, DisplayTexts) {
  EXPECT_EQ(StoreError::not_found("workspace", "w1").message(), "no such workspace: w1");
  EXPECT_EQ(StoreError::corrupt("x").message(), "corrupt row: x");
  const auto id = vantro::common::SessionId::generate();
  EXPECT_EQ(StoreError::no_such_session(id).message(), "no such session: " + id.to_string());
  EXPECT_EQ(StoreError::not_found("session_lock", "s").debug(), "NotFound { kind: session_lock, id: s }");
  EXPECT_EQ(StoreError::json(vantro::codec::RecordReadError("expected value", 1, 1)).message(),
            "expected value at line 1 column 1");
}

TEST(Delivery, StoredTextsAreExact) {
  EXPECT_EQ(parse_delivery("steer"), Delivery::steer);
  EXPECT_EQ(parse_delivery("queue"), Delivery::queue);
  auto bad = parse_delivery("Queue");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "malformed Delivery: \"Queue\"");
}
