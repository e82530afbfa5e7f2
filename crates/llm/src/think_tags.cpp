#include "vantro/llm/think_tags.hpp"

#include <algorithm>

namespace vantro::llm {
namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

// Length of the longest suffix of `text` that is a proper beginning of `tag`.
std::size_t partial_tag_suffix(std::string_view text, std::string_view tag) {
  for (std::size_t len = std::min(text.size(), tag.size() - 1); len > 0; --len)
    if (text.substr(text.size() - len) == tag.substr(0, len)) return len;
  return 0;
}

}  // namespace

std::vector<ThinkSegment> ThinkTagSplitter::push(std::string_view delta) {
  std::vector<ThinkSegment> out;
  buffer_.append(delta);
  std::size_t start = 0;
  for (;;) {
    const std::string_view tag = in_think_ ? kClose : kOpen;
    const std::string_view rest = std::string_view(buffer_).substr(start);
    const auto at = rest.find(tag);
    if (at == std::string_view::npos) break;
    if (at > 0) out.push_back({in_think_, std::string(rest.substr(0, at))});
    start += at + tag.size();
    in_think_ = !in_think_;
  }
  const std::string_view rest = std::string_view(buffer_).substr(start);
  // Both tags begin with '<', an ASCII byte, so every candidate suffix starts on a character boundary.
  const std::size_t hold = std::max(partial_tag_suffix(rest, kOpen), partial_tag_suffix(rest, kClose));
  if (rest.size() > hold) out.push_back({in_think_, std::string(rest.substr(0, rest.size() - hold))});
  buffer_.erase(0, buffer_.size() - hold);
  return out;
}

std::vector<ThinkSegment> ThinkTagSplitter::finish() {
  std::vector<ThinkSegment> out;
  if (!buffer_.empty()) out.push_back({in_think_, std::move(buffer_)});
  buffer_.clear();
  return out;
}

}  // namespace vantro::llm
