// widget: the stored source's exact bytes, the display and file entry, and every size limit.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>

#include "vantro/codec/writer.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/session_tools/tools.hpp"
#include "vantro/testing/tool_fixture.hpp"

namespace vantro::session_tools::testing {
namespace {

class Widget : public tool_api::testing::ToolFixture<session_tools> {
 protected:
  // The object's bytes; empty when it cannot be read.
  std::string stored(const objects::ObjectId& id) const {
    auto reader = ctx_.objects->open(id);
    EXPECT_TRUE(reader) << id.to_string();
    if (!reader) return {};
    std::string out;
    std::array<char, 4096> buffer{};
    for (;;) {
      auto n = (*reader)->read(buffer);
      if (!n || *n == 0) return out;
      out.append(buffer.data(), *n);
    }
  }
};

std::string args_with(std::string_view title, std::string_view html, std::string_view css = "",
                      std::string_view javascript = "") {
  return codec::to_json(codec::JsonDocument::object({{"title", std::string(title)},
                                                     {"html", std::string(html)},
                                                     {"css", std::string(css)},
                                                     {"javascript", std::string(javascript)}}));
}

TEST_F(Widget, StoresTheCompactSourceAndShowsACard) {
  auto out = call("widget",
                  R"({"title":"  Sales  ","html":" <p>hi</p> ","libraries":["marked","chart","chart"],"height":100})");
  EXPECT_EQ(text_of(out), "Rendered widget \"Sales\" (160px) with offline chart, marked.");
  ASSERT_EQ(out.displays.size(), 1u);
  const auto& card = std::get<transcript::tool_display::Widget>(out.displays[0]);
  EXPECT_EQ(card.title, "Sales");
  EXPECT_EQ(card.height, 160);
  EXPECT_EQ(card.libraries, (std::vector<std::string>{"chart", "marked"}));
  ASSERT_EQ(out.objects.size(), 1u);
  EXPECT_EQ(out.objects[0].object_id.to_string(), card.object);
  EXPECT_EQ(out.objects[0].ref_key, "widget");
  EXPECT_EQ(out.objects[0].role, tool_api::ObjectRole::Output);
  EXPECT_EQ(stored(out.objects[0].object_id), R"({"version":1,"html":" <p>hi</p> ","css":"","javascript":""})");

  auto tall = call("widget", R"({"title":"t","html":"<p>\"q\"</p>","css":"a{}","height":1000})");
  EXPECT_EQ(text_of(tall), "Rendered widget \"t\" (720px, no libraries).");
  EXPECT_EQ(stored(tall.objects[0].object_id), R"({"version":1,"html":"<p>\"q\"</p>","css":"a{}","javascript":""})");
  EXPECT_EQ(
      std::get<transcript::tool_display::Widget>(call("widget", R"({"title":"t","html":"x"})").displays[0]).height,
      360);
}

TEST_F(Widget, EveryLimitIsAnArgumentErrorAndStoresNothing) {
  const std::string max(32768, 'h');
  const std::string shorten =
      " bytes; maximum is 32768. Shorten it — a widget is one card, not a page: generate data as a compact array and "
      "build the DOM in a loop.";
  struct Case {
    std::string args;
    std::string error;
  };
  const std::vector<Case> cases{
      {args_with(" ", "x"), "title must not be empty"},
      {args_with(std::string(121, 't'), "x"), "title exceeds 120 characters"},
      {args_with("t", " \n"), "html must not be empty"},
      {args_with("t", max + "h"), "html is 32769" + shorten},
      {args_with("t", "x", max + "c"), "css is 32769" + shorten},
      {args_with("t", "x", "", max + "j"), "javascript is 32769" + shorten},
      // Each part fits; together with the record's keys they do not.
      {args_with("t", max, max), "widget source is 65584 bytes; maximum is 65536"},
      // Escaping counts: 32768 quotes become 65536 bytes.
      {args_with("t", std::string(32768, '"')), "widget source is 65584 bytes; maximum is 65536"},
      {R"({"title":"t","html":"x","libraries":["d3"]})", ""},
      {R"({"title":"t"})", "missing field `html`"},
  };
  for (const Case& c : cases) {
    const std::string error = error_of("widget", c.args);
    SCOPED_TRACE(error.substr(0, 200));
    EXPECT_EQ(error.rfind("invalid arguments: " + c.error, 0), 0u);
  }
  std::size_t kept = 0;
  ASSERT_TRUE(ctx_.objects->list([&](const objects::ListedObject&) -> std::expected<void, objects::ObjectError> {
    ++kept;
    return {};
  }));
  EXPECT_EQ(kept, 0u);

  const std::string title(120, 't');
  EXPECT_EQ(call("widget", args_with("  " + title + "  ", max)).outcome, tool_api::ToolOutcome::Ok);
}

}  // namespace
}  // namespace vantro::session_tools::testing
