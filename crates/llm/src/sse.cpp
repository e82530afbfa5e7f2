#include "vantro/llm/sse.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::llm {
namespace {

LlmError decode_error(std::string description) { return LlmError::server("SSE 解析失败：" + std::move(description)); }

}  // namespace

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
    const auto scan = common::scan_utf8(joined);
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
  const auto scan = common::scan_utf8(chunk);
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

bool SseStream::at_hand() {
  for (;;) {
    if (ready_pos_ < ready_.size() || ended_ || error_ || body_done_) return true;
    if (!body_->at_hand()) return false;
    auto item = body_->next();
    if (!item) {
      end_of_body();
    } else if (!*item) {
      error_ = std::move(item->error());
    } else {
      take_chunk(**item);
    }
  }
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
