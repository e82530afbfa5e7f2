#include <gtest/gtest.h>

#include <string>

#include "vantro/tool_api/tool_output.hpp"

namespace vantro::tool_api {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

objects::ObjectId sample_id() { return objects::ObjectId{objects::ObjectAlgo::Sha256, std::string(64, 'a')}; }

TEST(ToolOutput, JoinedTextShowsFilePartsAsOneLine) {
  ToolOutput out = ToolOutput::text("first").push_text("second").attach_file(
      attached_file_parts(sample_id(), "report.csv", "text/csv", 12));
  EXPECT_EQ(out.joined_text(), "first\nsecond\n[file: report.csv (text/csv, 12 bytes)]");
  EXPECT_EQ(ToolOutput{}.joined_text(), "");
}

TEST(ToolOutput, AttachFileAddsContentCardAndReferenceTogether) {
  ToolOutput out = ToolOutput::text("done").attach_file(attached_file_parts(sample_id(), "a.png", "IMAGE/PNG", 7));
  ASSERT_EQ(out.content.size(), 2u);
  ASSERT_EQ(out.displays.size(), 1u);
  ASSERT_EQ(out.objects.size(), 1u);
  const auto& card = std::get<transcript::tool_display::File>(out.displays[0]);
  EXPECT_EQ(card.object, sample_id().to_string());
  EXPECT_EQ(card.mime, "image/png");
  EXPECT_EQ(card.bytes, 7u);
  EXPECT_EQ(out.objects[0], (ObjectRef{sample_id(), "a.png", ObjectRole::Output}));
}

TEST(ToolOutput, BuildersSetOutcomesAndNotesAreReplaced) {
  EXPECT_FALSE(ToolOutput::from_string("x").is_error());
  EXPECT_TRUE(ToolOutput::refused_text("no").is_error());
  EXPECT_EQ(ToolOutput::failed("x").outcome, ToolOutcome::Failed);
  EXPECT_EQ(ToolOutput::cancelled_text("x").outcome, ToolOutcome::Cancelled);
  ToolOutput out = ToolOutput::text("x").set_notes({"a", "b"}).set_notes({"c"});
  EXPECT_EQ(out.notes, std::vector<std::string>{"c"});
}

TEST(AttachedFileParts, NameIsCleanedAndBounded) {
  struct Case {
    std::string given;
    std::string expected;
  };
  const Case cases[] = {
      {"quarterly\x07report\n\nfinal.csv", "quarterly report final.csv"},
      {"  \t\x01\u0085 ", "tool-output"},
      {"", "tool-output"},
      {"  padded  ", "padded"},
      {std::string(300, 'n'), std::string(240, 'n')},
      // Characters, not bytes: two-byte letters are kept whole.
      {repeat("\u00e9", 250), repeat("\u00e9", 240)},
  };
  for (const Case& c : cases) {
    AttachedFileParts parts = attached_file_parts(sample_id(), c.given, "text/plain", 1);
    EXPECT_EQ(parts.file.name, c.expected) << c.given;
    EXPECT_EQ(parts.reference.ref_key, c.expected);
  }
}

TEST(NormalizeMimeType, EssenceOrOctetStream) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Text/HTML; charset=UTF-8 ", "text/html"},
      {"application/vnd.ms-excel", "application/vnd.ms-excel"},
      {"*/*", "*/*"},
      {"text/plain; charset=\"utf-8\"", "text/plain"},
      {"textplain", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"text/", "application/octet-stream"},
      {"/html", "application/octet-stream"},
      {"text/html; charset", "application/octet-stream"},
      {"text /html", "application/octet-stream"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(normalize_mime_type(given), expected) << given;
}

}  // namespace
}  // namespace vantro::tool_api
