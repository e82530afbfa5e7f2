#include "sse_reader.hpp"

#include <algorithm>

#include "limits.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::desktop::remote {

void SseReader::take(std::string_view bytes) {
  if (failure_) return;
  // What the lines before took is dropped once it is the larger part, so each byte moves only a few times.
  if (read_ > pending_.size() / 2) {
    pending_.erase(0, read_);
    scanned_ -= read_;
    read_ = 0;
  }
  pending_.append(bytes);
  if (!started_) {
    if (pending_.size() < 3 && std::string_view("\xEF\xBB\xBF").starts_with(pending_)) return;
    if (pending_.starts_with("\xEF\xBB\xBF")) pending_.erase(0, 3);
    started_ = true;
  }
}

bool SseReader::spend(const char* why) {
  failure_ = why;
  pending_.clear();
  data_.clear();
  read_ = scanned_ = 0;
  return false;
}

// Lines are judged whole, so a character split across pieces waits for its rest.
SseReader::Line SseReader::next_line() {
  if (failure_) return Line::invalid;
  if (!started_) return Line::none;
  if (after_cr_ && read_ < pending_.size()) {
    if (pending_[read_] == '\n') ++read_;
    after_cr_ = false;
  }
  const auto end = pending_.find_first_of("\r\n", std::max(read_, scanned_));
  if (end == std::string::npos) {
    scanned_ = pending_.size();
    if (scanned_ - read_ > kMaxStreamEvent) spend("an event stream line is longer than the limit");
    return failure_ ? Line::invalid : Line::none;
  }
  line_.assign(pending_, read_, end - read_);
  after_cr_ = pending_[end] == '\r';
  read_ = scanned_ = end + 1;
  if (common::first_invalid_utf8(line_)) {
    spend("the stream is not UTF-8");
    return Line::invalid;
  }
  return Line::line;
}

bool SseReader::field(std::string_view line) {
  if (line.front() == ':') return true;
  const auto colon = line.find(':');
  const std::string_view name = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (name == "data") {
    if (data_.size() + value.size() + 1 > kMaxStreamEvent) return spend("an event's data is longer than the limit");
    data_.append(value);
    data_.push_back('\n');
  } else if (name == "event") {
    type_ = std::string(value);
  } else if (name == "id") {
    if (value.size() <= kMaxEventId && value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
  }
  return true;
}

}  // namespace vantro::desktop::remote
