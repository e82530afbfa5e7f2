#include <string>

#include "vantro/codec/error.hpp"
#include "vantro/tool_api/parse_args.hpp"
#include "vantro/tool_api/text.hpp"

namespace vantro::tool_api::detail {
namespace {

// One "- " line per item, or "- none" for an empty list.
template <class List, class Line>
void append_lines(std::string& out, const List& items, Line line) {
  if (items.empty()) {
    out += "- none";
    return;
  }
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += '\n';
    first = false;
    out += "- ";
    line(out, item);
  }
}

}  // namespace

std::string_view args_text(std::string_view text) { return is_unicode_blank(text) ? std::string_view("{}") : text; }

ToolError args_error(const codec::RecordReadError& error, const DeferredGuidance* guidance) {
  std::string message = error.message();
  if (guidance) {
    message += "\nExpected workflow: ";
    message += guidance->how_to_use;
    message += "\nCanonical examples:\n";
    append_lines(message, guidance->examples, [](std::string& out, std::string_view example) { out += example; });
    message += "\nInvalid/non-canonical examples:\n";
    append_lines(message, guidance->avoid, [](std::string& out, const GuidanceAvoid& pair) {
      out += pair.call;
      out += " \u2014 ";
      out += pair.fix;
    });
  }
  return ToolError::invalid_arguments(std::move(message));
}

}  // namespace vantro::tool_api::detail
