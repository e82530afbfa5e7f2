// Head-and-tail capture of command output and the command summary.
#include "vantro/shell/output_capture.hpp"

#include <fmt/format.h>

#include "vantro/tool_api/text.hpp"

namespace vantro::shell {

void OutputCapture::push(std::string_view chunk) {
  const std::uint64_t n = common::char_count(chunk);
  total_chars_ += n;
  if (chunk.find('\n') != std::string_view::npos) saw_newline_ = true;
  std::uint64_t rest_chars = n;
  if (head_chars_ < head_limit_) {
    const std::uint64_t take = std::min(head_limit_ - head_chars_, n);
    const std::size_t bytes = tool_api::char_prefix_bytes(chunk, take);
    head_.append(chunk.substr(0, bytes));
    head_chars_ += take;
    chunk.remove_prefix(bytes);
    rest_chars -= take;
  }
  if (chunk.empty()) return;
  tail_.append(chunk);
  tail_chars_ += rest_chars;
  if (tail_chars_ > tail_limit_) {
    tail_.erase(0, tool_api::char_prefix_bytes(tail_, tail_chars_ - tail_limit_));
    tail_chars_ = tail_limit_;
  }
}

std::pair<std::string_view, std::string_view> OutputCapture::view() const {
  const std::string_view head = head_;
  const std::string_view tail = tail_;
  if (!saw_newline_ || tail.empty()) return {head, tail};
  const std::size_t last = head.rfind('\n');
  const std::size_t first = tail.find('\n');
  std::string_view head_view = last == std::string_view::npos ? std::string_view() : head.substr(0, last + 1);
  std::string_view tail_view = first == std::string_view::npos ? std::string_view() : tail.substr(first + 1);
  if (head_view.empty() && tail_view.empty()) return {head, tail};
  return {head_view, tail_view};
}

std::uint64_t OutputCapture::omitted() const {
  const auto [head, tail] = view();
  const std::uint64_t shown = common::char_count(head) + common::char_count(tail);
  return total_chars_ > shown ? total_chars_ - shown : 0;
}

std::string OutputCapture::render() const {
  const auto [head, tail] = view();
  const std::uint64_t left_out = omitted();
  if (left_out == 0) return std::string(head) + std::string(tail);
  return fmt::format(
      "{}\n\u2026 {} characters omitted of {} total; whole lines from the start and the end are shown. To see the "
      "middle, re-run with the filtering at the source \u2014 pipe through grep, head or tail \u2026\n{}",
      head, left_out, total_chars_, tail);
}

std::string command_summary(std::string_view command) {
  std::string_view first = command;
  const std::size_t lf = command.find('\n');
  if (lf != std::string_view::npos) {
    first = command.substr(0, lf);
    if (first.ends_with('\r')) first.remove_suffix(1);
  }
  first = common::trim_unicode_white_space(first);
  first = first.substr(0, tool_api::char_prefix_bytes(first, 240));
  const std::size_t total = common::char_count(command);
  if (common::char_count(first) == total && lf == std::string_view::npos) return std::string(first);
  return fmt::format("{} \u2026 ({} characters total)", first, total);
}

}  // namespace vantro::shell
