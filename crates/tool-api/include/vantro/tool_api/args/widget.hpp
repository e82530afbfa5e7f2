#pragma once
// Argument record of the widget tool.

#include <cstdint>
#include <string>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::widget {

// Offline libraries a card may request, in the order the tool injects them.
enum class WidgetLibrary { chart, tailwind, dayjs, marked };
constexpr auto describe(codec::tag_t<WidgetLibrary>) {
  return codec::unit_enum<WidgetLibrary>("WidgetLibrary", "chart", "tailwind", "dayjs", "marked");
}

struct Args {
  std::string title;
  std::string html;
  std::string css;
  std::string javascript;
  std::vector<WidgetLibrary> libraries;  // as given: order and repeats kept
  uint32_t height = 360;                 // the tool clamps it
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("title", &Args::title), required("html", &Args::html),
                      defaulted("css", &Args::css), defaulted("javascript", &Args::javascript),
                      defaulted("libraries", &Args::libraries), defaulted("height", &Args::height))
      .refuse_unknown_keys();
}

}  // namespace vantro::tool_api::widget
