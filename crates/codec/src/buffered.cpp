#include "vantro/codec/buffered.hpp"

#include "vantro/codec/document.hpp"

namespace vantro::codec {

BufferedValue BufferedValue::some(BufferedValue inner) {
  BufferedValue b(Kind::Some);
  b.items_.push_back(std::move(inner));
  return b;
}

BufferedValue BufferedValue::newtype(BufferedValue inner) {
  BufferedValue b(Kind::Newtype);
  b.items_.push_back(std::move(inner));
  return b;
}

BufferedValue BufferedValue::seq(std::vector<BufferedValue> items) {
  BufferedValue b(Kind::Seq);
  b.items_ = std::move(items);
  return b;
}

BufferedValue::~BufferedValue() {
  // Flatten nested values first so that a deep value is released without deep recursion.
  if (items_.empty()) return;
  std::vector<BufferedValue> stack;
  auto detach = [&stack](BufferedValue& v) {
    for (auto& child : v.items_) {
      if (!child.items_.empty()) stack.push_back(std::move(child));
    }
  };
  detach(*this);
  while (!stack.empty()) {
    BufferedValue v = std::move(stack.back());
    stack.pop_back();
    detach(v);
  }
}

BufferedValue to_buffered(const JsonDocument& doc) {
  switch (doc.kind()) {
    case JsonDocument::Kind::Null: return BufferedValue::unit();
    case JsonDocument::Kind::Bool: return BufferedValue::boolean(doc.as_bool());
    case JsonDocument::Kind::Unsigned: return BufferedValue::unsigned_int(doc.as_unsigned());
    case JsonDocument::Kind::Signed: return BufferedValue::signed_int(doc.as_signed());
    case JsonDocument::Kind::Float: return BufferedValue::floating(doc.as_float());
    case JsonDocument::Kind::String: return BufferedValue::string(std::string(doc.as_string()));
    case JsonDocument::Kind::Array: {
      BufferedValue seq = BufferedValue::seq();
      seq.items().reserve(doc.as_array().size());
      for (const auto& e : doc.as_array()) seq.items().push_back(to_buffered(e));
      return seq;
    }
    case JsonDocument::Kind::Object: {
      BufferedValue map = BufferedValue::map();
      map.items().reserve(doc.as_object().size() * 2);
      for (const auto& m : doc.as_object()) map.map_push(BufferedValue::string(m.first.str()), to_buffered(m.second));
      return map;
    }
  }
  return BufferedValue::unit();
}

}  // namespace vantro::codec
