#pragma once
// JSON form of ObjectId: a string "<algo>:<hex>". A string that does not parse is refused with the
// parse failure's text ("malformed object id: ...").

#include <string>

#include "vantro/codec/codec.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/objects/object_id.hpp"

template <>
struct vantro::codec::Codec<vantro::objects::ObjectId> {
  using ObjectId = vantro::objects::ObjectId;

  static bool read(TextReader& r, ObjectId& v) {
    std::string text;
    if (!Codec<std::string>::read(r, text)) return false;
    auto parsed = ObjectId::from_str(text);
    if (parsed) {
      v = std::move(*parsed);
      return true;
    }
    r.fail_plain(parsed.error().message());
    r.fix_position();
    return false;
  }
  template <class N>
  static bool read(const N& n, ObjectId& v, TreeContext& c) {
    std::string text;
    if (!Codec<std::string>::read(n, text, c)) return false;
    auto parsed = ObjectId::from_str(text);
    if (!parsed) return c.fail(n, parsed.error().message());
    v = std::move(*parsed);
    return true;
  }
  static void write(JsonWriter& w, const ObjectId& v) { w.string(v.to_string()); }
  static bool empty(const ObjectId&) { return false; }
};
