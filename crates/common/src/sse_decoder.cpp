#include "vantro/common/sse_decoder.hpp"

#include <algorithm>
#include <cstring>

#include "vantro/common/utf8.hpp"
#include "vantro/common/utf8_bom.hpp"

namespace vantro::common {

std::optional<std::string> SseDecoder::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  if (failure_) return failure_;
  std::string joined;
  if (!started_) {
    // A byte order mark cut between pieces waits for its rest.
    if (partial_.size() + bytes.size() < kUtf8Bom.size() && kUtf8Bom.starts_with(partial_ + std::string(bytes))) {
      partial_.append(bytes);
      return std::nullopt;
    }
    started_ = true;
    joined = std::move(partial_) + std::string(bytes);
    partial_.clear();
    bytes = joined;
    if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  }
  if (auto failure = lines(bytes, out)) {
    failure_ = std::move(failure);
    partial_.clear();
    data_.clear();
    return failure_;
  }
  return std::nullopt;
}

std::optional<std::string> SseDecoder::lines(std::string_view bytes, std::vector<SseEvent>& out) {
  if (bytes.empty()) return std::nullopt;
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  if (skip_lf_ && n > 0) {
    skip_lf_ = false;
    if (p[0] == '\n') i = 1;
  }
  // Position of the next '\r' at or after i, found once and reused while i stays below it.
  const void* cr_hit = std::memchr(p + i, '\r', n - i);
  std::size_t next_cr = cr_hit ? static_cast<std::size_t>(static_cast<const char*>(cr_hit) - p) : n;
  while (i < n) {
    if (next_cr < i) {
      cr_hit = std::memchr(p + i, '\r', n - i);
      next_cr = cr_hit ? static_cast<std::size_t>(static_cast<const char*>(cr_hit) - p) : n;
    }
    const void* lf_hit = std::memchr(p + i, '\n', std::min(next_cr, n) - i);
    std::size_t end = lf_hit ? static_cast<std::size_t>(static_cast<const char*>(lf_hit) - p) : next_cr;
    if (end >= n) {
      if (partial_.size() + (n - i) > limits_.max_line)
        return "Parse error: line longer than " + std::to_string(limits_.max_line) + " bytes";
      partial_.append(p + i, n - i);
      break;
    }
    // The same cap whether the line came in one chunk or several.
    if (partial_.size() + (end - i) > limits_.max_line)
      return "Parse error: line longer than " + std::to_string(limits_.max_line) + " bytes";
    std::optional<std::string> failure;
    if (partial_.empty()) {
      failure = line(std::string_view(p + i, end - i), out);
    } else {
      partial_.append(p + i, end - i);
      failure = line(partial_, out);
      partial_.clear();
    }
    if (failure) return failure;
    if (p[end] == '\r') {
      if (end + 1 < n) {
        if (p[end + 1] == '\n') ++end;
      } else {
        skip_lf_ = true;
      }
    }
    i = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> SseDecoder::line(std::string_view text, std::vector<SseEvent>& out) {
  if (text.empty()) {
    if (data_.empty()) {
      type_.clear();
      return std::nullopt;
    }
    data_.pop_back();
    SseEvent event;
    event.data = std::move(data_);
    if (!type_.empty() && type_ != "message") event.event = std::move(type_);
    event.id = last_id_;
    out.push_back(std::move(event));
    data_.clear();
    type_.clear();
    return std::nullopt;
  }
  // Lines are judged whole, so a character cut between pieces is not mistaken for a bad one.
  if (utf8_ == SseUtf8::checked_per_line && first_invalid_utf8(text)) return "UTF8 error: the stream is not UTF-8";
  if (text.front() == ':') return std::nullopt;
  const auto colon = text.find(':');
  std::string_view name = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (name == "data") {
    if (data_.size() + value.size() + 1 > limits_.max_event)
      return "Parse error: event larger than " + std::to_string(limits_.max_event) + " bytes";
    data_.append(value);
    data_.push_back('\n');
  } else if (name == "event") {
    type_.assign(value);
  } else if (name == "id") {
    // An id holding NUL is ignored by the standard; one past the cap, lest it grow every reconnection.
    if (value.size() <= limits_.max_id && value.find('\0') == std::string_view::npos) last_id_.assign(value);
  }
  return std::nullopt;
}

}  // namespace vantro::common
