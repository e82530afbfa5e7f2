#include <string>

#include "vantro/codec/error.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tools/parse_args.hpp"

namespace vantro::tools::detail {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = common::decode_utf8(text, i, c);
    if (n == 0 || !is_white_space(c)) return false;
    i += n;
  }
  return true;
}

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

std::string_view args_text(std::string_view text) { return is_blank(text) ? std::string_view("{}") : text; }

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

}  // namespace vantro::tools::detail
