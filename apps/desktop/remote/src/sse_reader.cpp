#include "sse_reader.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::desktop::remote {

void SseReader::take(std::string_view bytes) {
  pending_.append(bytes);
  if (!started_) {
    if (pending_.size() < 3 && std::string_view("\xEF\xBB\xBF").starts_with(pending_)) return;
    if (pending_.starts_with("\xEF\xBB\xBF")) pending_.erase(0, 3);
    started_ = true;
  }
}

// Lines are judged whole, so a character split across pieces waits for its rest.
SseReader::Line SseReader::next_line() {
  if (!started_) return Line::none;
  std::size_t at = 0;
  if (after_cr_ && !pending_.empty() && pending_[0] == '\n') at = 1;
  const auto end = pending_.find_first_of("\r\n", at);
  if (end == std::string::npos) {
    if (at == 1) {
      pending_.erase(0, 1);
      after_cr_ = false;
    }
    return Line::none;
  }
  line_.assign(pending_, at, end - at);
  after_cr_ = pending_[end] == '\r';
  pending_.erase(0, end + 1);
  return common::first_invalid_utf8(line_) ? Line::invalid : Line::line;
}

void SseReader::field(std::string_view line) {
  if (line.front() == ':') return;
  const auto colon = line.find(':');
  const std::string_view name = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (name == "data") {
    data_.append(value);
    data_.push_back('\n');
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
  }
}

}  // namespace vantro::desktop::remote
