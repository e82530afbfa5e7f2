#include "vantro/objects/object_id.hpp"

#include <gtest/gtest.h>

#include "vantro/common/ascii.hpp"
#include "vantro/objects/object_error.hpp"

namespace vantro::objects {
namespace {

const std::string kHex64 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kHex40 = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";

TEST(ObjectId, ParsesBothAlgorithmsAndPrintsLowerCase) {
  const std::string upper = common::ascii_upper(kHex64);
  auto a = ObjectId::from_str("sha256:" + upper);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->algo, ObjectAlgo::Sha256);
  EXPECT_EQ(a->to_string(), "sha256:" + kHex64);

  auto g = ObjectId::from_str("git-sha1:" + kHex40);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->algo, ObjectAlgo::GitSha1);
  EXPECT_EQ(g->to_string(), "git-sha1:" + kHex40);
}

TEST(ObjectId, MalformedTextsGiveTheirBadIdTexts) {
  struct Case {
    std::string input;
    std::string message;
  };
  std::string with_g = kHex64;
  with_g[10] = 'g';
  const Case cases[] = {
      {"", "malformed object id: missing algorithm prefix: "},
      {kHex64, "malformed object id: missing algorithm prefix: " + kHex64},
      {"SHA256:" + kHex64, "malformed object id: unknown algorithm: SHA256"},
      {":" + kHex64, "malformed object id: unknown algorithm: "},
      {"sha256:abc", "malformed object id: bad hex for sha256: abc"},
      {"git-sha1:" + kHex64, "malformed object id: bad hex for git-sha1: " + kHex64},
      {"sha256:" + kHex64 + ":x", "malformed object id: bad hex for sha256: " + kHex64 + ":x"},
      {"sha256:" + with_g, "malformed object id: bad hex for sha256: " + with_g},
  };
  for (const auto& c : cases) {
    auto r = ObjectId::from_str(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_TRUE(r.error().is<ObjectError::BadId>());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(ObjectId, ColumnFormNeedsTextThatParses) {
  using common::ColumnError;
  using common::ColumnType;
  EXPECT_TRUE(ObjectId::from_column(ColumnType::Text, "sha256:" + kHex64));
  EXPECT_EQ(ObjectId::from_column(ColumnType::Integer, "1").error().kind, ColumnError::Kind::InvalidType);
  EXPECT_EQ(ObjectId::from_column(ColumnType::Text, "\xff").error().kind, ColumnError::Kind::Utf8);
  auto bad = ObjectId::from_column(ColumnType::Text, "sha256:zz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "malformed ObjectId: \"sha256:zz\"");
}

TEST(ObjectError, DisplayTexts) {
  ObjectId id{ObjectAlgo::Sha256, kHex64};
  EXPECT_EQ(ObjectError(ObjectError::NotFound{id}).message(), "object not found: sha256:" + kHex64);
  EXPECT_EQ(ObjectError(ObjectError::AlgoMismatch{ObjectAlgo::Sha256, ObjectAlgo::GitSha1}).message(),
            "object id algorithm mismatch: store is sha256, id is git-sha1");
  EXPECT_EQ(ObjectError(ObjectError::Corrupt{id, "short"}).message(), "corrupt object sha256:" + kHex64 + ": short");
  EXPECT_EQ(ObjectError(ObjectError::Backend{"odb failed"}).message(), "odb failed");
  EXPECT_EQ(ObjectError(ObjectError::Unsupported{"list"}).message(), "本对象库不支持：list");
  EXPECT_EQ(ObjectError::io_text("Write error").message(), "Write error");
  EXPECT_EQ(ObjectError::io(ENOENT).message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantro::objects
