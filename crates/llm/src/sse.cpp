#include "vantro/llm/sse.hpp"

#include <cstring>

#include "utf8.hpp"

namespace vantro::llm {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

LlmError decode_error(std::string description) {
  return LlmError::server("SSE 解析失败：" + std::move(description));
}

}  // namespace

std::optional<std::string> SseDecoder::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  if (!started_ && !bytes.empty()) {
    started_ = true;
    if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  }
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
    std::optional<std::string> failure;
    if (partial_.empty()) {
      failure = line(std::string_view(p + i, end - i), out);
    } else {
      if (partial_.size() + (end - i) > limits_.max_line)
        return "Parse error: line longer than " + std::to_string(limits_.max_line) + " bytes";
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
    out.push_back(std::move(event));
    data_.clear();
    type_.clear();
    return std::nullopt;
  }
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
  }
  // "id" and "retry" are consumed and dropped: nothing reconnects. Other names are ignored.
  return std::nullopt;
}

SseStream::SseStream(ByteStreamPtr body, SseLimits limits) : body_(std::move(body)), decoder_(limits) {}

SseStream sse_events(ByteStreamPtr body, SseLimits limits) { return SseStream(std::move(body), limits); }

void SseStream::feed_valid(std::string_view bytes) {
  if (error_ || bytes.empty()) return;
  if (auto failure = decoder_.feed(bytes, ready_)) error_ = decode_error(std::move(*failure));
}

void SseStream::take_chunk(std::string_view chunk) {
  if (bad_utf8_at_ || error_) return;  // bytes after a bad one are held back (dropped) until the end
  if (!carry_.empty()) {
    // Complete the character cut at the end of the previous chunk.
    const std::size_t take = std::min<std::size_t>(4 - carry_.size(), chunk.size());
    std::string joined = carry_ + std::string(chunk.substr(0, take));
    const auto scan = detail::scan_utf8(joined);
    if (scan.invalid && scan.valid == 0) {
      bad_utf8_at_ = offset_ - carry_.size();
      return;
    }
    if (scan.valid == 0) {  // still incomplete: the chunk was shorter than the rest of the character
      carry_ = std::move(joined);
      offset_ += take;
      return;
    }
    const std::size_t used = scan.valid - carry_.size();
    feed_valid(std::string_view(joined).substr(0, scan.valid));
    carry_.clear();
    chunk.remove_prefix(used);
    offset_ += used;
  }
  const auto scan = detail::scan_utf8(chunk);
  feed_valid(chunk.substr(0, scan.valid));
  if (scan.invalid) {
    bad_utf8_at_ = offset_ + scan.valid;
  } else if (scan.valid < chunk.size()) {
    carry_.assign(chunk.substr(scan.valid));
  }
  offset_ += chunk.size();
}

void SseStream::end_of_body() {
  body_done_ = true;
  if (error_) return;
  if (!bad_utf8_at_ && !carry_.empty()) bad_utf8_at_ = offset_ - carry_.size();
  if (bad_utf8_at_) {
    error_ = decode_error("UTF8 error: invalid UTF-8 at byte " + std::to_string(*bad_utf8_at_));
    return;
  }
  // The last event may lack its blank line.
  feed_valid("\n\n");
}

std::optional<std::expected<SseEvent, LlmError>> SseStream::next() {
  for (;;) {
    if (ready_pos_ < ready_.size()) return std::move(ready_[ready_pos_++]);
    if (ready_pos_ > 0) {
      ready_.clear();
      ready_pos_ = 0;
    }
    if (ended_) return std::nullopt;
    if (error_) {
      ended_ = true;
      return std::unexpected(std::move(*error_));
    }
    if (body_done_) {
      ended_ = true;
      return std::nullopt;
    }
    auto item = body_->next();
    if (!item) {
      end_of_body();
      continue;
    }
    if (!*item) {
      ended_ = true;
      return std::unexpected(std::move(item->error()));
    }
    take_chunk(**item);
  }
}

}  // namespace vantro::llm
