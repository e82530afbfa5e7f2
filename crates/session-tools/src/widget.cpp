// widget: checks a small HTML component, stores its source as one compact JSON object and shows it as a
// card. Every refusal is an argument error, and nothing is stored before all checks have passed.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "session_group.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/tool_api/args/widget.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/schema.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"

namespace vantro::session_tools {
namespace {

using codec::JsonDocument;
using tool_api::widget::WidgetLibrary;

constexpr std::size_t kTitleChars = 120;
constexpr std::size_t kPartBytes = 32768;
constexpr std::size_t kSourceBytes = 65536;
constexpr std::uint32_t kMinHeight = 160;
constexpr std::uint32_t kMaxHeight = 720;
constexpr std::array<std::string_view, 4> kLibraryNames{"chart", "tailwind", "dayjs", "marked"};

tool_api::ToolError widget_error(std::string text) { return tool_api::ToolError::invalid_arguments(std::move(text)); }

// Each library once, in the order the page injects them.
std::vector<std::string> normalised(const std::vector<WidgetLibrary>& requested) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kLibraryNames.size(); ++i) {
    if (std::ranges::find(requested, static_cast<WidgetLibrary>(i)) != requested.end())
      out.emplace_back(kLibraryNames[i]);
  }
  return out;
}

std::expected<void, tool_api::ToolError> check_sizes(const tool_api::widget::Args& args, std::string_view title) {
  if (title.empty()) return std::unexpected(widget_error("title must not be empty"));
  if (common::char_count(title) > kTitleChars)
    return std::unexpected(widget_error(fmt::format("title exceeds {} characters", kTitleChars)));
  if (common::is_unicode_blank(args.html)) return std::unexpected(widget_error("html must not be empty"));
  for (const auto& [name, text] : {std::pair<std::string_view, const std::string&>{"html", args.html},
                                   {"css", args.css},
                                   {"javascript", args.javascript}}) {
    if (text.size() > kPartBytes)
      return std::unexpected(
          widget_error(fmt::format("{} is {} bytes; maximum is {}. Shorten it — a widget is one card, "
                                   "not a page: generate data as a compact array and build the DOM in "
                                   "a loop.",
                                   name, text.size(), kPartBytes)));
  }
  return {};
}

JsonDocument described_text(std::string_view description) {
  return JsonDocument::object({{"type", "string"}, {"description", std::string(description)}});
}

class Widget final : public tool_api::BuiltinTool {
 public:
  Widget() : BuiltinTool("widget") {}

  tool_api::ToolDefinition definition() const override {
    JsonDocument properties = JsonDocument::object({
        {"title", described_text("Short accessible title for the component.")},
        {"html", described_text("Body markup only. Do not include html/head/body or remote assets.")},
        {"css", described_text("Optional component CSS. Prefer CSS variables and responsive layout.")},
        {"javascript", described_text("Optional browser JavaScript, executed after markup and libraries load.")},
        {"libraries",
         JsonDocument::object(
             {{"type", "array"},
              {"uniqueItems", true},
              {"items",
               JsonDocument::object({{"type", "string"},
                                     {"enum", tool_api::file::string_list({"chart", "tailwind", "dayjs", "marked"})}})},
              {"description", "Offline libraries to inject. Request only what the component uses."}})},
        {"height", JsonDocument::object({{"type", "integer"},
                                         {"minimum", kMinHeight},
                                         {"maximum", kMaxHeight},
                                         {"default", 360},
                                         {"description", "Card height in CSS pixels."}})},
    });
    JsonDocument schema = JsonDocument::object({{"type", "object"},
                                                {"additionalProperties", false},
                                                {"required", tool_api::file::string_list({"title", "html"})},
                                                {"properties", std::move(properties)}});
    return {"widget",
            "Render a self-contained interactive HTML component in a sandboxed card.\n"
            "Use it when a chart, dashboard, comparison, calculator, timeline, or other visual UI communicates the "
            "answer better than prose. The widget has no network or host access. Available offline globals: chart → "
            "Chart, dayjs → dayjs, marked → marked; tailwind compiles utility classes from the supplied HTML. "
            "Requested libraries are already defined when your markup and javascript run. Colors come from injected "
            "CSS variables (--fg, --fg-muted, --line, --surface, --accent) which follow the app theme — prefer them "
            "over hard-coded hex. Use vanilla DOM APIs, responsive width, and visible labels. Do not duplicate the "
            "full widget in prose.",
            std::move(schema)};
  }

  std::optional<tool_api::DeferredGuidance> guidance() const override {
    return tool_api::DeferredGuidance{
        "Reach for this when the answer IS a picture or a small interface — a chart, a dashboard, a side-by-side "
        "comparison, a timeline, a keypad the user can poke at. Prose is the default; a widget earns its place only "
        "when reading the same thing as text would be worse. If a static plot of data would be enough, that is "
        "cheaper than a widget — render it without this tool.",
        "One card, not a page: generate data as a compact array and build the DOM in a loop rather than writing out "
        "repetitive markup. Request only the libraries you actually call. The user sees the rendered card, so "
        "summarize what it shows in a sentence instead of restating its contents — and never paste the markup into "
        "your reply.",
        {R"x({"title":"Requests per day","html":"<canvas id=\"c\"></canvas>","javascript":"new Chart(document.querySelector('#c'), {type:'line', data:{labels:L, datasets:[{data:D}]}})","libraries":["chart"],"height":320})x"},
        {{R"({"title":"Summary","html":"<html><head>…</head><body>…</body></html>"})",
          "body markup only — the card supplies the document"},
         {R"({"title":"Two numbers","html":"<p>Revenue: 12</p><p>Cost: 7</p>"})",
          "two numbers are prose; a card adds nothing"}}};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::widget::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    const std::string title(common::trim_unicode_white_space(args->title));
    if (auto checked = check_sizes(*args, title); !checked) return std::unexpected(std::move(checked.error()));
    const auto height = static_cast<std::uint16_t>(std::clamp(args->height, kMinHeight, kMaxHeight));
    std::vector<std::string> libraries = normalised(args->libraries);

    const std::string source = codec::to_json(JsonDocument::object(
        {{"version", 1}, {"html", args->html}, {"css", args->css}, {"javascript", args->javascript}}));
    if (source.size() > kSourceBytes)
      return std::unexpected(
          widget_error(fmt::format("widget source is {} bytes; maximum is {}", source.size(), kSourceBytes)));
    if (!context.objects) return std::unexpected(tool_api::ToolError::unavailable("an object store"));
    auto stored = context.objects->put(source);
    if (!stored) return std::unexpected(tool_api::ToolError(std::move(stored.error())));

    const std::string text =
        libraries.empty()
            ? fmt::format("Rendered widget \"{}\" ({}px, no libraries).", title, height)
            : fmt::format("Rendered widget \"{}\" ({}px) with offline {}.", title, height, fmt::join(libraries, ", "));
    return tool_api::ToolOutput::from_string(text)
        .push_display(transcript::tool_display::Widget{stored->to_string(), title, height, std::move(libraries)})
        .push_object(tool_api::ObjectRef{*stored, std::string("widget"), tool_api::ObjectRole::Output});
  }
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_widget() { return std::make_shared<Widget>(); }

}  // namespace vantro::session_tools
