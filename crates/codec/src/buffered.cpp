#include "vantro/codec/buffered.hpp"

#include <utility>
#include <vector>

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

namespace {

// One node; a container gets its slots, to be filled by the caller's loop.
BufferedValue shallow(const JsonDocument& doc) {
  switch (doc.kind()) {
    case JsonDocument::Kind::Null: return BufferedValue::unit();
    case JsonDocument::Kind::Bool: return BufferedValue::boolean(doc.as_bool());
    case JsonDocument::Kind::Unsigned: return BufferedValue::unsigned_int(doc.as_unsigned());
    case JsonDocument::Kind::Signed: return BufferedValue::signed_int(doc.as_signed());
    case JsonDocument::Kind::Float: return BufferedValue::floating(doc.as_float());
    case JsonDocument::Kind::String: return BufferedValue::string(std::string(doc.as_string()));
    case JsonDocument::Kind::Array: return BufferedValue::seq(std::vector<BufferedValue>(doc.as_array().size()));
    case JsonDocument::Kind::Object: {
      BufferedValue map = BufferedValue::map();
      map.items().resize(doc.as_object().size() * 2);
      std::size_t i = 0;
      for (const auto& m : doc.as_object()) {
        map.items()[i] = BufferedValue::string(m.first.str());
        i += 2;
      }
      return map;
    }
  }
  return BufferedValue::unit();
}

}  // namespace

// Without recursion: a document built in code may be of any depth.
BufferedValue to_buffered(const JsonDocument& doc) {
  BufferedValue root;
  std::vector<std::pair<const JsonDocument*, BufferedValue*>> pending{{&doc, &root}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    *to = shallow(*from);
    if (from->is_array()) {
      const auto& a = from->as_array();
      for (std::size_t i = 0; i < a.size(); ++i) pending.emplace_back(&a[i], &to->items()[i]);
    } else if (from->is_object()) {
      std::size_t i = 1;
      for (const auto& m : from->as_object()) {
        pending.emplace_back(&m.second, &to->items()[i]);
        i += 2;
      }
    }
  }
  return root;
}

}  // namespace vantro::codec
