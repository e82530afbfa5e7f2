// The object operations on a real object store: line windows, their limits and defaults, text that is
// not UTF-8, the preview cap at its exact boundary, and ids that are malformed or not stored.

#include <gtest/gtest.h>

#include "vantro/engine/object_service.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

#define OBJ_ASSERT_OK(r) ASSERT_TRUE((r).has_value()) << (r).error().code << ": " << (r).error().message.fallback

class ObjectServiceTest : public ::testing::Test {
 protected:
  ObjectServiceTest() {
    auto created = objects::FsObjectStore::create(tmp / "objects");
    if (!created) throw std::runtime_error(created.error().message());
    store = std::make_shared<objects::FsObjectStore>(std::move(*created));
    service.emplace(store);
  }
  std::string put(std::string_view bytes) {
    auto id = store->put(bytes);
    if (!id) throw std::runtime_error(id.error().message());
    return id->to_string();
  }
  vantro::testing::TempDir tmp;
  std::shared_ptr<objects::FsObjectStore> store;
  std::optional<ObjectService> service;
};

TEST_F(ObjectServiceTest, LineWindows) {
  const std::string id = put("one\r\ntwo\nthree");
  struct Case {
    std::optional<std::uint64_t> start, end;
    std::optional<std::string> text;
    std::uint64_t start_line, end_line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "one\r\ntwo\nthree", 1, 3},
      {0, 1, "one\r\n", 1, 1},
      {2, 2, "two\n", 2, 2},
      {3, 99, "three", 3, 3},
      {7, std::nullopt, "", 7, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start_line);
    auto r = service->object_read({.object = id, .start_line = c.start, .end_line = c.end});
    OBJ_ASSERT_OK(r);
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(r->start_line, c.start_line);
    EXPECT_EQ(r->end_line, c.end_line);
    EXPECT_EQ(r->total_lines, 3u);
    EXPECT_EQ(r->total_bytes, 14u);
  }
  auto bad = service->object_read({.object = id, .start_line = 0, .end_line = 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "object_line_range_invalid");
  EXPECT_EQ(bad.error().message.fallback, "end_line (0) 小于 start_line (1)");

  auto empty = service->object_read({.object = put("")});
  OBJ_ASSERT_OK(empty);
  EXPECT_EQ(empty->total_lines, 0u);
  EXPECT_EQ(empty->end_line, 0u);
}

TEST_F(ObjectServiceTest, AtMostFiveThousandLinesAndNoTextForBinary) {
  std::string many;
  for (int i = 0; i < 6000; ++i) many += "x\n";
  auto r = service->object_read({.object = put(many), .start_line = 1, .end_line = 10000});
  OBJ_ASSERT_OK(r);
  EXPECT_EQ(r->end_line, 5000u);
  EXPECT_EQ(r->total_lines, 6000u);
  EXPECT_EQ(r->text->size(), 10000u);
  auto binary = service->object_read({.object = put("\xff\n")});
  OBJ_ASSERT_OK(binary);
  EXPECT_EQ(binary->text, std::nullopt);
  EXPECT_EQ(binary->total_lines, 1u);
}

TEST_F(ObjectServiceTest, PreviewCapAndUnknownIds) {
  std::string exact(kObjectPreviewMaxBytes, 'a');
  auto ok = service->object_data({.object = put(exact)});
  OBJ_ASSERT_OK(ok);
  EXPECT_EQ(ok->total_bytes, kObjectPreviewMaxBytes);
  exact.push_back('a');
  auto big = service->object_data({.object = put(exact)});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, "object_preview_too_large");
  EXPECT_EQ(big.error().details.at("max_bytes").as_unsigned(), kObjectPreviewMaxBytes);

  auto small = service->object_data({.object = put("hi")});
  OBJ_ASSERT_OK(small);
  EXPECT_EQ(small->base64, "aGk=");

  auto malformed = service->object_data({.object = "sha256:xyz"});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().code, "object_id_invalid");
  const std::string missing = "sha256:" + std::string(64, '0');
  auto absent = service->object_read({.object = missing});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "object_not_found");
}

}  // namespace
}  // namespace vantro::engine
