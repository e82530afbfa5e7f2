#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"

using vantro::testing::must;

namespace vantro::tool_api {
namespace {

const std::string kNarrow = "To see more, ask for less: a more specific pattern, a narrower path, or a smaller limit.";

std::string marker(std::string_view description, std::size_t omitted) {
  return "\u2026 " + std::string(description) + " omitted here (" + std::to_string(omitted) +
         " characters; the start and the end are kept). " + kNarrow + " \u2026";
}

std::string numbered_lines(int count, int width) {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    std::string line = std::to_string(i % 10);
    line.resize(static_cast<std::size_t>(width - 1), '.');
    out += line + "\n";
  }
  return out;
}

class Truncation : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = objects::FsObjectStore::create(dir_.path() / "objects");
    ASSERT_TRUE(store.has_value()) << store.error().message();
    store_ = std::make_shared<objects::FsObjectStore>(std::move(*store));
    ctx_.objects = store_;
  }

  TruncatedText cut(std::uint64_t limit, std::string_view text) {
    ctx_.max_result_chars = limit;
    auto r = must(truncate_long_output(ctx_, ObjectRole::Output, std::nullopt, text, TruncationHint::NarrowRequest));
    // The full text is always stored.
    EXPECT_EQ(store_->read(r.object.object_id).value(), text);
    return r;
  }

  vantro::testing::TempDir dir_;
  std::shared_ptr<objects::FsObjectStore> store_;
  ToolContext ctx_;
};

TEST_F(Truncation, ShortTextsAreReturnedWholeAndNotStored) {
  ctx_.max_result_chars = 30000;
  std::string exact(30000, 'x');
  auto whole = text_output_limited(ctx_, exact, TruncationHint::NarrowRequest);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->joined_text(), exact);
  EXPECT_TRUE(whole->objects.empty());
  std::size_t stored = 0;
  ASSERT_TRUE(store_->list([&](const objects::ListedObject&) -> std::expected<void, objects::ObjectError> {
    ++stored;
    return {};
  }));
  EXPECT_EQ(stored, 0u);

  auto over = text_output_limited(ctx_, exact + "y", TruncationHint::NarrowRequest);
  ASSERT_TRUE(over.has_value());
  ASSERT_EQ(over->objects.size(), 1u);
  EXPECT_EQ(over->objects[0].ref_key, std::nullopt);
  const auto& card = std::get<transcript::tool_display::Output>(over->displays.at(0));
  EXPECT_EQ(card.total_chars, 30001u);
  EXPECT_TRUE(card.truncated);
  EXPECT_EQ(card.object, over->objects[0].object_id.to_string());
}

TEST_F(Truncation, WholeLinesAreKeptAtBothEnds) {
  struct Case {
    std::uint64_t limit;
    std::string text;
    std::string head;
    std::string description;
    std::string tail;
  };
  // Ten-character lines: limit 30 keeps one head line (budget 10) and two tail lines (budget 20).
  const std::string nine = numbered_lines(9, 10);
  const std::string big_first = std::string(40, 'B') + "\n" + numbered_lines(11, 3);
  const std::string crlf = "aaa\r\nbbb\r\nccc\r\nddd\r\n";
  const Case cases[] = {
      {30, nine, nine.substr(0, 10), "lines 2-7 of 9", nine.substr(70)},
      {89, nine, nine.substr(0, 20), "line 3 of 9", nine.substr(30)},
      // The first line alone exceeds the head budget: the head is empty.
      {18, big_first, "", "lines 1-8 of 12", big_first.substr(41 + 7 * 3)},
      // Carriage returns stay and count: each line has five characters.
      {15, crlf, crlf.substr(0, 5), "line 2 of 4", crlf.substr(10)},
  };
  for (const Case& c : cases) {
    TruncatedText t = cut(c.limit, c.text);
    const std::size_t omitted = char_count(c.text) - char_count(c.head) - char_count(c.tail);
    EXPECT_EQ(t.text, c.head + "\n\n" + marker(c.description, omitted) + "\n\n" + c.tail) << c.description;
  }
}

TEST_F(Truncation, OneLongLineIsCutInsideAndLimitZeroLeavesTheMarker) {
  const std::string line = "\u00e9" + std::string(20, 'x') + "\u00e9";  // 22 characters, 24 bytes
  TruncatedText t = cut(10, line);
  EXPECT_EQ(t.text, "\u00e9xx\n\n" + marker("a single line too long to show whole was cut", 12) + "\n\n" +
                        std::string(6, 'x') + "\u00e9");

  TruncatedText zero = cut(0, "abc\ndef\n");
  EXPECT_EQ(zero.text, "\n\n" + marker("a single line too long to show whole was cut", 8) + "\n\n");
  EXPECT_TRUE(std::get<transcript::tool_display::Output>(zero.display).truncated);
}

TEST_F(Truncation, ShortTextIsStillStoredWhenAskedDirectly) {
  ctx_.max_result_chars = 100;
  auto r = truncate_long_output(ctx_, ObjectRole::Diff, "database-table", "short", TruncationHint::ReadRange);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->text, "short");
  EXPECT_EQ(r->object.role, ObjectRole::Diff);
  EXPECT_EQ(r->object.ref_key, "database-table");
  EXPECT_FALSE(std::get<transcript::tool_display::Output>(r->display).truncated);
}

TEST_F(Truncation, StoredFilesAreAttachedWithTheirSize) {
  auto bytes = store_output_bytes(ctx_, "chart.svg", "image/svg+xml", "<svg/>");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->file.bytes, 6u);
  EXPECT_EQ(store_->read(bytes->file.object_id).value(), "<svg/>");

  const auto source = dir_.path() / "out.wav";
  { std::ofstream(source) << "RIFF----"; }
  auto file = store_output_file(ctx_, "out.wav", "audio/wav", source);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->file.bytes, 8u);
  EXPECT_EQ(file->file.mime_type, "audio/wav");

  EXPECT_FALSE(store_output_file(ctx_, "gone.wav", "audio/wav", dir_.path() / "gone.wav").has_value());
}

TEST(TruncationStore, FailureToStoreFailsTheResult) {
  vantro::testing::TempDir dir;
  auto store = objects::FsObjectStore::create(dir.path() / "objects");
  ASSERT_TRUE(store.has_value());
  ToolContext ctx;
  ctx.objects = std::make_shared<objects::FsObjectStore>(std::move(*store));
  ctx.max_result_chars = 1;
  std::filesystem::remove_all(dir.path() / "objects");
  { std::ofstream(dir.path() / "objects") << "not a folder"; }
  auto r = text_output_limited(ctx, "too long", TruncationHint::NotRetrievable);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<ToolError::Objects>());
}

}  // namespace
}  // namespace vantro::tool_api
