#include "vantro/objects/object_id_json.hpp"

#include <gtest/gtest.h>

#include "vantro/codec/codec.hpp"

namespace vantro::objects {
namespace {

TEST(ObjectIdJson, StringFormRoundTripsAndRefusesOtherValues) {
  const std::string hex(64, 'a');
  auto id = codec::read_json<ObjectId>("\"sha256:" + std::string(64, 'A') + "\"");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(codec::write_json(*id), "\"sha256:" + hex + "\"");

  auto number = codec::read_json<ObjectId>("1");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(), "invalid type: integer `1`, expected a string at line 1 column 1");
  auto bad = codec::read_json<ObjectId>("\"md5:00\"");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "malformed object id: unknown algorithm: md5 at line 1 column 8");
  auto doc = codec::read_document<ObjectId>(codec::parse_json("\"git-sha1:12\"").value());
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "malformed object id: bad hex for git-sha1: 12");
}

}  // namespace
}  // namespace vantro::objects
