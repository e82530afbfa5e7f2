// Redis replies as trees and as the db tool's JSON.
#include "redis_reply.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "limits.hpp"
#include "values.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::database {
namespace {

using codec::JsonDocument;
using RespKind = RespValue::Kind;

std::string verbatim_format_name(std::string_view format) {
  if (format == "txt") return "Text";
  if (format == "mkd") return "Markdown";
  return fmt::format("Unknown(\"{}\")", format);
}

JsonDocument pair(JsonDocument key, JsonDocument value) {
  JsonDocument out = JsonDocument::object();
  out.insert_or_assign("key", std::move(key));
  out.insert_or_assign("value", std::move(value));
  return out;
}

JsonDocument scalar_to_json(const RespScalar& s) {
  switch (s.kind) {
    case RespKind::Integer: return JsonDocument(static_cast<long long>(s.integer));
    case RespKind::Bulk: return text_or_placeholder(s.text, "binary");
    case RespKind::Simple:
    case RespKind::Error:
    case RespKind::BigNumber: return JsonDocument(common::utf8_lossy(s.text));
    case RespKind::Double: return finite_or_null(s.number);
    case RespKind::Boolean: return JsonDocument(s.boolean);
    case RespKind::Verbatim: {
      JsonDocument out = JsonDocument::object();
      out.insert_or_assign("format", JsonDocument(verbatim_format_name(s.format)));
      out.insert_or_assign("text", JsonDocument(common::utf8_lossy(s.text)));
      return out;
    }
    default: return {};
  }
}

}  // namespace

void RespSink::keep_error(const RespScalar& s) {
  if (s.kind != RespKind::Error || server_error_) return;
  server_error_ = common::utf8_lossy(s.text.substr(0, kMaxServerErrorBytes));
  if (s.text.size() > kMaxServerErrorBytes) *server_error_ += "\u2026";
}

void RespTreeSink::scalar(const RespScalar& s) {
  keep_error(s);
  RespValue v;
  v.kind = s.kind;
  v.integer = s.integer;
  v.number = s.number;
  v.boolean = s.boolean;
  v.text = s.text;
  v.format = s.format;
  deliver(std::move(v));
}

void RespTreeSink::begin(RespValue::Kind kind, std::int64_t count) {
  Open open{RespValue{}, count};
  open.value.kind = kind;
  open.value.items.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, kMaxReplyReserve)));
  open_.push_back(std::move(open));
}

void RespTreeSink::end() {
  RespValue v = std::move(open_.back().value);
  open_.pop_back();
  if (v.kind == RespKind::Push && !v.items.empty()) {
    v.text = std::move(v.items.front().text);
    v.items.erase(v.items.begin());
  }
  deliver(std::move(v));
}

void RespTreeSink::deliver(RespValue value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return;
  }
  Open& top = open_.back();
  if (top.value.kind == RespKind::Attribute && static_cast<std::int64_t>(top.value.items.size()) == top.count) {
    top.value.data.push_back(std::move(value));
  } else {
    top.value.items.push_back(std::move(value));
  }
}

void RespJsonSink::scalar(const RespScalar& s) {
  keep_error(s);
  if (!open_.empty()) {
    Open& top = open_.back();
    if (top.kind == RespKind::Push && top.seen == 0) top.push_kind = common::utf8_lossy(s.text);
    // A member past the limit is dropped: skip making it.
    const bool paired = top.kind == RespKind::Map || top.kind == RespKind::Attribute;
    const std::int64_t place = top.kind == RespKind::Push ? top.seen - 1 : paired ? top.seen / 2 : top.seen;
    const bool annotated = top.kind == RespKind::Attribute && top.seen == top.count;
    if (!annotated && (place < 0 || static_cast<std::uint64_t>(place) >= limit_)) {
      ++top.seen;
      return;
    }
  }
  deliver(scalar_to_json(s));
}

void RespJsonSink::begin(RespValue::Kind kind, std::int64_t count) {
  Open open;
  open.kind = kind;
  open.count = count;
  const std::int64_t kept = kind == RespKind::Map || kind == RespKind::Attribute ? count / 2 : count;
  open.items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(std::clamp<std::int64_t>(kept, 0, kMaxReplyReserve)), limit_)));
  open_.push_back(std::move(open));
}

void RespJsonSink::end() {
  Open open = std::move(open_.back());
  open_.pop_back();
  JsonDocument out;
  switch (open.kind) {
    case RespKind::Attribute:
      out = JsonDocument::object();
      out.insert_or_assign("data", std::move(open.data));
      out.insert_or_assign("attributes", JsonDocument(std::move(open.items)));
      break;
    case RespKind::Push:
      out = JsonDocument::object();
      out.insert_or_assign("kind", JsonDocument(open.push_kind));
      out.insert_or_assign("data", JsonDocument(std::move(open.items)));
      break;
    default:
      if (open_.empty()) {
        root_rows_ = std::move(open.items);
        return;
      }
      out = JsonDocument(std::move(open.items));
  }
  deliver(std::move(out));
}

JsonDocument RespJsonSink::take() {
  if (root_rows_) return JsonDocument(std::move(*root_rows_));
  return std::move(root_);
}

std::vector<JsonDocument> RespJsonSink::take_rows() {
  if (root_rows_) return std::move(*root_rows_);
  std::vector<JsonDocument> rows;
  rows.push_back(std::move(root_));
  return rows;
}

void RespJsonSink::deliver(JsonDocument value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return;
  }
  Open& top = open_.back();
  const std::int64_t seen = top.seen++;
  switch (top.kind) {
    case RespKind::Map:
    case RespKind::Attribute:
      if (seen == top.count) {
        top.data = std::move(value);
      } else if (seen % 2 == 0) {
        top.key = std::move(value);
      } else if (static_cast<std::uint64_t>(seen / 2) < limit_) {
        top.items.push_back(pair(std::move(top.key), std::move(value)));
      }
      break;
    case RespKind::Push:
      if (seen > 0 && static_cast<std::uint64_t>(seen - 1) < limit_) top.items.push_back(std::move(value));
      break;
    default:
      if (static_cast<std::uint64_t>(seen) < limit_) top.items.push_back(std::move(value));
  }
}

void replay(const RespValue& v, RespSink& sink) {
  switch (v.kind) {
    case RespKind::Array:
    case RespKind::Set:
    case RespKind::Map:
    case RespKind::Attribute:
      sink.begin(v.kind, static_cast<std::int64_t>(v.items.size()));
      for (const RespValue& item : v.items) replay(item, sink);
      if (v.kind == RespKind::Attribute && !v.data.empty()) replay(v.data.front(), sink);
      sink.end();
      return;
    case RespKind::Push: {
      sink.begin(v.kind, static_cast<std::int64_t>(v.items.size()) + 1);
      RespScalar kind;
      kind.kind = RespKind::Bulk;
      kind.text = v.text;
      sink.scalar(kind);
      for (const RespValue& item : v.items) replay(item, sink);
      sink.end();
      return;
    }
    default: sink.scalar(RespScalar{v.kind, v.integer, v.number, v.boolean, v.text, v.format});
  }
}

JsonDocument redis_value_to_json(const RespValue& reply, std::uint64_t limit) {
  RespJsonSink sink(limit);
  replay(reply, sink);
  return sink.take();
}

}  // namespace vantro::database
