#pragma once
// What a message the strict reader refused still tells, found by a scan that builds nothing and never
// recurses: the answer's id (so the request fails at once with the reason instead of waiting out its limit),
// and the tools of a listing that nest too deep to read (so the one tool goes, not the whole listing).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::mcp::detail {

struct AnswerOutline {
  std::optional<std::int64_t> id;  // an integer `id` at the top level
  bool has_method = false;         // a request or a notification, not an answer
  std::size_t depth = 0;           // the deepest nesting of the whole text
};

AnswerOutline outline_answer(std::string_view text);

struct PrunedListing {
  std::string text;
  std::vector<std::string> dropped;  // each left-out tool's name as written, or "#<index>" without one
};

// The text without the items of `result.tools` that nest `max_depth` levels or more (counted from the top of
// the message); nothing when no item does or the text is not such an answer.
std::optional<PrunedListing> without_deep_tools(std::string_view text, std::size_t max_depth);

}  // namespace vantro::mcp::detail
