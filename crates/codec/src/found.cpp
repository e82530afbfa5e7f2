#include <string>

#include "vantro/codec/messages.hpp"
#include "vantro/codec/tree.hpp"
#include "vantro/codec/utf8.hpp"

namespace vantro::codec {

std::string found(const BufferedValue& v, Dialect d) {
  using K = BufferedValue::Kind;
  switch (v.kind()) {
    case K::Bool: return msg::found_bool(v.as_bool());
    case K::U8:
    case K::U16:
    case K::U32:
    case K::U64: return msg::found_unsigned(v.as_unsigned());
    case K::I8:
    case K::I16:
    case K::I32:
    case K::I64: return msg::found_signed(v.as_signed());
    case K::F32:
    case K::F64: return msg::found_float(v.as_float());
    case K::Char: return msg::found_char(v.as_char());
    case K::String: return msg::found_string(v.text());
    case K::Bytes: return "byte array";
    case K::None:
    case K::Some: return "Option value";
    case K::Unit: return std::string(rules(d).null_found);
    case K::Newtype: return "newtype struct";
    case K::Seq: return "sequence";
    case K::Map: return "map";
  }
  return {};
}

std::string found(const JsonDocument& v) {
  using K = JsonDocument::Kind;
  switch (v.kind()) {
    case K::Null: return "null";
    case K::Bool: return msg::found_bool(v.as_bool());
    case K::Unsigned: return msg::found_unsigned(v.as_unsigned());
    case K::Signed: return msg::found_signed(v.as_signed());
    case K::Float: return msg::found_float(v.as_float());
    case K::String: return msg::found_string(v.as_string());
    case K::Array: return "sequence";
    case K::Object: return "map";
  }
  return {};
}

bool to_document(const BufferedValue& v, JsonDocument& out, TreeContext& c) {
  using K = BufferedValue::Kind;
  switch (v.kind()) {
    case K::Bool: out = JsonDocument(v.as_bool()); return true;
    case K::U8:
    case K::U16:
    case K::U32:
    case K::U64: out = JsonDocument(static_cast<unsigned long long>(v.as_unsigned())); return true;
    case K::I8:
    case K::I16:
    case K::I32:
    case K::I64: out = JsonDocument(static_cast<long long>(v.as_signed())); return true;
    case K::F32:
    case K::F64: out = JsonDocument(v.as_float()); return true;
    case K::Char: {
      std::string s;
      append_utf8(s, v.as_char());
      out = JsonDocument(std::move(s));
      return true;
    }
    case K::String: out = JsonDocument(v.text()); return true;
    case K::Bytes: {
      JsonDocument::Array a;
      for (unsigned char b : v.text()) a.emplace_back(static_cast<unsigned>(b));
      out = JsonDocument(std::move(a));
      return true;
    }
    case K::None:
    case K::Unit: out = JsonDocument(); return true;
    case K::Some:
    case K::Newtype: return to_document(v.items()[0], out, c);
    case K::Seq: {
      if (!c.enter(v)) return false;
      TreeLevel level(c);
      JsonDocument::Array a(v.items().size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!to_document(v.items()[i], a[i], c)) return false;
      }
      out = JsonDocument(std::move(a));
      return true;
    }
    case K::Map: {
      if (!c.enter(v)) return false;
      TreeLevel level(c);
      JsonDocument obj = JsonDocument::object();
      for (std::size_t i = 0; i < v.map_size(); ++i) {
        const BufferedValue& k = v.map_key(i);
        if (k.kind() != K::String && !(c.rules().scalars_as_text && k.yaml_scalar())) {
          return c.fail(k, msg::invalid_type(found(k, c), "a string"));
        }
        JsonDocument value;
        if (!to_document(v.map_value(i), value, c)) return false;
        obj.insert_or_assign(k.text(), std::move(value));
      }
      out = std::move(obj);
      return true;
    }
  }
  return true;
}

}  // namespace vantro::codec
