// Tool files within the round budget, their MIME rules and escaping, and user-named image files.

#include <cerrno>
#include <cstring>
#include "vantro/context/inline_files.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "context_fixture.hpp"
#include "vantro/context/image.hpp"

namespace vantro::context {
namespace {

using testing::ContextTest;

constexpr std::string_view kTooLarge =
    "[text file persisted; full content omitted because it exceeds the context file limit\u2014no partial content "
    "was substituted]";
constexpr std::string_view kBudgetFull = "[file persisted; text omitted because the tool-file context budget is full]";
constexpr std::string_view kBinary =
    "[binary file persisted; this MIME is not directly representable in model context]";

class InlineTest : public ContextTest {
 protected:
  transcript::ToolResultFile text_file(std::size_t bytes, std::string mime = "text/plain") {
    return transcript::ToolResultFile{"f.txt", std::move(mime), put(std::string(bytes, 'x')).to_string(), bytes};
  }
  // The body part of every file, as text (an image shows as "image:<mime>").
  std::vector<std::string> bodies(const std::vector<transcript::ToolResultFile>& files) {
    transcript::ToolResultPart result{"c1", "read", "", files};
    auto parts = inline_tool_files(std::span(&result, 1), io);
    std::vector<std::string> out;
    for (std::size_t i = 1; i < parts.size(); i += 3) {
      if (const auto* image = std::get_if<transcript::ImagePart>(&parts[i])) {
        out.push_back("image:" + image->mime_type);
      } else {
        const std::string& text = std::get<transcript::TextPart>(parts[i]).text;
        out.push_back(text.size() > 200 ? fmt::format("<{} bytes>", text.size()) : text);
      }
    }
    return out;
  }
};

TEST_F(InlineTest, RoundBudgetLimitsEachFileAndTheRound) {
  EXPECT_EQ(
      bodies({text_file(40'000), text_file(30'000), text_file(30'000), text_file(6'000)}),
      (std::vector<std::string>{std::string(kTooLarge), "<30000 bytes>", "<30000 bytes>", std::string(kTooLarge)}));
  EXPECT_EQ(bodies({text_file(32'768), text_file(32'768), text_file(1)}),
            (std::vector<std::string>{"<32768 bytes>", "<32768 bytes>", std::string(kBudgetFull)}));
  EXPECT_EQ(bodies({text_file(32'769)}), (std::vector<std::string>{std::string(kTooLarge)}));
}

TEST_F(InlineTest, HeaderNormalisesMimeAndEscapesAttributes) {
  transcript::ToolResultFile odd{"a\"<b>.txt", " Text/Plain; charset=utf-8", put("hi").to_string(), 2};
  transcript::ToolResultPart result{"call&1", "read", "", {odd}};
  auto parts = inline_tool_files(std::span(&result, 1), io);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(std::get<transcript::TextPart>(parts[0]).text,
            R"(<tool_file call="call&amp;1" name="a&quot;&lt;b&gt;.txt" mime="text/plain" bytes="2">)");
  EXPECT_EQ(std::get<transcript::TextPart>(parts[1]).text, "hi");
  EXPECT_EQ(std::get<transcript::TextPart>(parts[2]).text, "</tool_file>");

  EXPECT_EQ(bodies({text_file(3, "image/jpg"), text_file(3, "not a type"), text_file(3, "application/vnd.x+json")}),
            (std::vector<std::string>{std::string(kBinary), std::string(kBinary), "xxx"}));
  transcript::ToolResultFile missing{"gone", "text/plain", "sha256:" + std::string(64, 'a'), 9};
  transcript::ToolResultFile bad_id{"bad", "image/png", "nonsense", 9};
  EXPECT_EQ(bodies({missing, bad_id}),
            (std::vector<std::string>{"[file unavailable: stored object could not be read]",
                                      "[file unavailable: stored object could not be read]"}));
  EXPECT_EQ(bodies({transcript::ToolResultFile{"bin", "text/plain", put("\xff\xfe").to_string(), 2}}),
            (std::vector<std::string>{"[file persisted, but its declared text MIME is not valid UTF-8]"}));
}

TEST(EscapeClosingLines, KeepsLinesAndDisarmsClosingTags) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"a\r\nb", "a\nb"},
      {"a\nb\n", "a\nb\n"},
      {"<x>\n</TOOL_FILE> <y>\n<z>", "<x>\n&lt;/TOOL_FILE> &lt;y>\n<z>"},
      {"end </tool_file", "end &lt;/tool_file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_closing_lines(c.text, "</tool_file"), c.expected);
  }
}

TEST_F(InlineTest, ImagesComeFromTheCacheOnceStored) {
  ImageCache cache;
  io.images = &cache;
  std::string png;
  const unsigned char pixels[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  stbi_write_png_to_func(
      [](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<const char*>(d), n); }, &png, 2, 2,
      3, pixels, 6);
  const transcript::ToolResultFile image{"shot.png", "image/png", put(png).to_string(), png.size()};
  EXPECT_EQ(bodies({image}), (std::vector<std::string>{"image:image/png"}));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(bodies({image}), (std::vector<std::string>{"image:image/png"}));
  EXPECT_EQ(opened, 1);
}

TEST_F(ContextTest, FilesFollowTheToolMessageWithAFreshBudgetPerRound) {
  const common::RoundId r1 = common::RoundId::generate(), r2 = common::RoundId::generate();
  const std::string big = file("big.txt", "text/plain", put(std::string(32'768, 'a')), 32'768);
  t.call(1, r1, "c1", "read");
  t.result(1, r1, "c1", "two", "[" + big + "," + big + "," + big + "]");
  t.call(2, r2, "c2", "read");
  t.result(2, r2, "c2", "one", "[" + big + "]");
  auto messages = project();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[2].speaker, transcript::Speaker::User);
  ASSERT_EQ(messages[2].parts.size(), 9u);
  EXPECT_EQ(std::get<transcript::TextPart>(messages[2].parts[7]).text, kBudgetFull);
  ASSERT_EQ(messages[5].parts.size(), 3u);
  EXPECT_EQ(std::get<transcript::TextPart>(messages[5].parts[1]).text.size(), 32'768u);
}

TEST(UserFile, ImageExtensionsBringTheImage) {
  vantro::testing::TempDir dir;
  std::string jpeg;
  const unsigned char pixels[3] = {1, 2, 3};
  stbi_write_jpg_to_func(
      [](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<const char*>(d), n); }, &jpeg, 1,
      1, 3, pixels, 90);
  const auto photo = dir.write("photo.JPG", jpeg);
  const auto notes = dir.write("notes.txt", "text");
  const auto hidden = dir.write(".png", jpeg);
  auto parts = [](const std::filesystem::path& path) {
    auto r = project_user_file(transcript::message_part::File{path.string()});
    std::vector<std::string> out;
    for (const transcript::ContentPart& p : vantro::testing::must(std::move(r))) {
      out.push_back(std::holds_alternative<transcript::ImagePart>(p)
                        ? "image:" + std::get<transcript::ImagePart>(p).mime_type
                        : std::get<transcript::TextPart>(p).text);
    }
    return out;
  };
  EXPECT_EQ(parts(photo), (std::vector<std::string>{"<file path=\"" + photo.string() + "\" />", "image:image/jpeg"}));
  EXPECT_EQ(parts(notes), (std::vector<std::string>{"<file path=\"" + notes.string() + "\" />"}));
  EXPECT_EQ(parts(hidden), (std::vector<std::string>{"<file path=\"" + hidden.string() + "\" />"}));
  const auto gone = dir.path() / "gone.webp";
  EXPECT_EQ(parts(gone), (std::vector<std::string>{
                             "<file path=\"" + gone.string() + "\" />",
                             "[attached image unavailable at " + gone.string() + ": No such file or directory]"}));
  // Named by its resolved path, a user file is read through no link, in its name or in a folder on the way.
  const auto outside = dir.write("outside/secret.png", jpeg);
  std::filesystem::create_symlink(outside, dir.path() / "link.png");
  std::filesystem::create_symlink(dir.path() / "outside", dir.path() / "folder");
  const std::string loop = std::strerror(ELOOP);
  for (const auto& linked : {dir.path() / "link.png", dir.path() / "folder" / "secret.png"})
    EXPECT_EQ(parts(linked),
              (std::vector<std::string>{"<file path=\"" + linked.string() + "\" />",
                                        "[attached image unavailable at " + linked.string() + ": " + loop + "]"}));
  EXPECT_FALSE(project_user_file(transcript::message_part::Text{"x"}).has_value());
}

// A long session reads its text files ahead on a second thread: the same texts, placeholders and budget as in place.
TEST_F(ContextTest, FilesReadAheadInALongSessionGiveTheSameParts) {
  const std::string good = file("a.txt", "text/plain", put("line\n</TOOL_FILE>\n"), 18);
  const std::string big = file("big.txt", "text/plain", put(std::string(32'768, 'a')), 32'768);
  const std::string large = file("large.txt", "text/plain", put(std::string(40'000, 'b')), 40'000);
  const std::string damaged = file("bin.txt", "text/plain", put("\xff\xfe"), 2);
  const std::string missing =
      file("gone.txt", "text/plain",
           vantro::testing::must(objects::ObjectId::from_str("sha256:" + std::string(64, 'a'))), 9);
  const std::vector<std::string> lists = {"[" + good + "," + missing + "]", "[" + big + "," + big + "," + good + "]",
                                          "[" + damaged + "," + large + "," + good + "]"};
  for (int i = 0; i < 300; ++i) {
    const common::RoundId round = common::RoundId::generate();
    const std::string call = "c" + std::to_string(i);
    t.call(i, round, call, "read");
    t.result(i, round, call, "out", lists[static_cast<std::size_t>(i) % lists.size()]);
  }
  ContextSources ahead = store_sources(objects);
  ASSERT_TRUE(ahead.open_off_thread);
  ContextSources in_place = ahead;
  in_place.open_off_thread = false;
  const std::string expected =
      testing::render(vantro::testing::must(project_context(t.entries, testing::kModel, in_place)));
  EXPECT_EQ(testing::render(vantro::testing::must(project_context(t.entries, testing::kModel, ahead))), expected);
  for (std::string_view text : {std::string_view("&lt;/TOOL_FILE>"), kBudgetFull, kTooLarge,
                                std::string_view("[file unavailable: stored object could not be read]"),
                                std::string_view("[file persisted, but its declared text MIME is not valid UTF-8]")})
    EXPECT_NE(expected.find(text), std::string::npos) << text;
}

// Files changed under the store while a long walk reads them ahead, more of them than the read-ahead holds,
// and a walk that fails after the reading thread started: the parts are those read in place, and the
// failure leaves no thread reading for a projection that is gone.
TEST_F(ContextTest, FilesReadAheadSurviveChangedFilesTheBoundAndAFailedWalk) {
  ContextSources ahead = store_sources(objects);
  ContextSources in_place = ahead;
  in_place.open_off_thread = false;
  std::vector<objects::ObjectId> ids;
  // Past the bytes the read-ahead holds: the later files are read in place.
  for (int i = 0; i < 700; ++i) {
    const std::string text = std::to_string(i) + std::string(30'000, 'x') + "\n";
    ids.push_back(put(text));
    const common::RoundId round = common::RoundId::generate();
    const std::string call = "c" + std::to_string(i);
    t.call(i, round, call, "read");
    t.result(i, round, call, "out", "[" + file("f.txt", "text/plain", ids.back(), text.size()) + "]");
  }
  const std::filesystem::path linked = objects.object_path(ids[3]);
  std::filesystem::remove(linked);
  std::filesystem::create_symlink(objects.object_path(ids[4]), linked);
  std::filesystem::resize_file(objects.object_path(ids[5]), 64u << 20);
  std::filesystem::remove(objects.object_path(ids[6]));
  const std::string expected =
      testing::render(vantro::testing::must(project_context(t.entries, testing::kModel, in_place)));
  EXPECT_EQ(testing::render(vantro::testing::must(project_context(t.entries, testing::kModel, ahead))), expected);
  EXPECT_NE(expected.find(kTooLarge), std::string::npos);
  EXPECT_NE(expected.find("699" + std::string(30'000, 'x')), std::string::npos);

  t.add(transcript::EntryKind::AssistantText, 700, R"({"type":"text","text":"x"})", common::RoundId::generate());
  for (int i = 0; i < 600; ++i) t.user(701, "more");
  auto failed = project_context(t.entries, testing::kModel, ahead);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("has no source stamp"), std::string::npos) << failed.error().message();
}

}  // namespace
}  // namespace vantro::context
