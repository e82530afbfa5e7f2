#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"

namespace codec = vantro::codec;

TEST(JsonText, RoundTripsADocument) {
  auto doc = codec::parse_json(R"({"a":1,"b":[true,null,-2,1.5,"x\n"],"a":3})");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(codec::to_json(*doc), R"({"a":3,"b":[true,null,-2,1.5,"x\n"]})");
}
